// Redeclaring every export with the DLL's own headers in view: any mismatch
// of parameters or calling convention between the public header and the code
// the DLL is built from fails this compile.
#define CDAUDIT_API
#include "cdaudit.h"

#include "capture/capture_sweep.h"
#include "capture/host_notification.h"
#include "capture/listener.h"
#include "config/startup.h"
#include "report/report_retrieval.h"

#include <type_traits>

static_assert(kStatusHandled == CDAUDIT_STATUS_HANDLED);
static_assert(kStatusNotDeleted == CDAUDIT_STATUS_NOT_DELETED);
static_assert(kStatusNoFreeName == CDAUDIT_STATUS_NO_FREE_NAME);
static_assert(kStartupMessageSize == CDAUDIT_STARTUP_MESSAGE_SIZE);
