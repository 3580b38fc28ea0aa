#include "config/capture_folder.h"

char g_captureFolder[kCaptureFolderSize] = {};
