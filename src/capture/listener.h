#pragma once
#include "exports/cdaudit_exports.h"

constexpr const char kDriverEventName[] = "MorvoISO";
