// The library's modules compile their exports against the public header
// itself; what is left to check is that the status codes and the message
// size hosts are told match the values the library's code uses, which are
// spelled on their own.
#include "exports/cdaudit_exports.h"

#include "capture/host_notification.h"
#include "config/startup.h"

static_assert(kStatusHandled == CDAUDIT_STATUS_HANDLED);
static_assert(kStatusNotDeleted == CDAUDIT_STATUS_NOT_DELETED);
static_assert(kStatusNoFreeName == CDAUDIT_STATUS_NO_FREE_NAME);
static_assert(kStartupMessageSize == CDAUDIT_STARTUP_MESSAGE_SIZE);
