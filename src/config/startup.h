/*
 * Sets the free space and the message buffer size startup demands.
 */
#pragma once

#include "config/registry_names.h"
#include "exports/cdaudit_exports.h"

constexpr unsigned long long kRequiredFreeBytes = 734003200ULL; // 700 MiB
constexpr int kStartupMessageSize = 256;
