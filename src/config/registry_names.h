#pragma once

// Every registry key and value the component reads, in one place: the
// library, the host and the burn tool must agree on them.

// Service parameters key of the capture driver and its capture-folder value.
constexpr const char kServiceParametersKey[] =
    "System\\CurrentControlSet\\Services\\MORVO\\Parameters";
constexpr const char kIsoStorageValue[] = "ISOStorage";

// Product key and its values. The install-folder and ISOSave reads name the key
// in different case; the registry treats them as one key.
constexpr const char kProductKey[] = "SOFTWARE\\Ostrel\\Harlune";
constexpr const char kProductKeyIsoSave[] = "Software\\ostrel\\harlune";
constexpr const char kInstallFolderValue[] = "Software";
constexpr const char kIsoSaveValue[] = "ISOSave";
constexpr const char kDecoderTimeoutValue[] = "DecoderTimeout";
constexpr const char kDecoderMemoryLimitValue[] = "DecoderMemoryLimit";
