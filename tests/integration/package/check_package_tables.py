#!/usr/bin/env python3
"""Reads the tables of one architecture's installer package with msiinfo and
checks what the package promises: the version, the fixed upgrade code with an
in-place upgrade and a refused downgrade, the install folder, each view's
product key values, the settings written only when given, the SDK feature,
a RemoveFolder entry for every folder it makes, and no driver.
usage: check_package_tables.py SOURCE_DIR BUILD_DIR x86|x64"""

import os
import re
import subprocess
import sys
import tempfile

UPGRADE_CODE = "{6F3B2C1E-8D4A-4E57-9B1C-2A7D5E90C413}"
SETTINGS = {"IsoSave": ("ISOSave", "ISOSAVE"),
            "DecoderTimeout": ("DecoderTimeout", "DECODERTIMEOUT"),
            "DecoderMemoryLimit": ("DecoderMemoryLimit", "DECODERMEMORYLIMIT")}
PROGRAMS = ["cdaudit.dll", "MORVO.exe", "morvo-host.exe", "morvo-burn.exe"]
COMPONENT_64BIT = 256

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def table(package, name):
    """The rows of a table as dicts (msiinfo export: names, types, keys, rows)."""
    text = subprocess.run(["msiinfo", "export", package, name], check=True,
                          capture_output=True, text=True).stdout
    lines = text.split("\r\n") if "\r\n" in text else text.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def main():
    root, build, arch = sys.argv[1:4]
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$",
                        open(os.path.join(build, "CMakeCache.txt")).read(), re.M).group(1)
    product_version = version + ".0" if version.count(".") == 1 else version
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["bash", os.path.join(root, "scripts", "package"), "--no-build",
                        "--arch", arch, "--out", out], check=True, stdout=subprocess.DEVNULL)
        package = os.path.join(out, "cdaudit-%s-%s.msi" % (version, arch))
        check("the package is named cdaudit-%s-%s.msi" % (version, arch), os.path.isfile(package))
        check_tables(package, arch, product_version)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("package tables checked")
    return 0


def check_tables(package, arch, product_version):
    views = ["x86"] if arch == "x86" else ["x86", "x64"]
    summary = subprocess.run(["msiinfo", "suminfo", package], check=True,
                             capture_output=True, text=True).stdout
    template = "Intel;1033" if arch == "x86" else "x64;1033"
    check("the platform is " + template, "Template: %s\n" % template in summary)

    properties = {row["Property"]: row["Value"] for row in table(package, "Property")}
    check("ProductVersion is the project's", properties.get("ProductVersion") == product_version)
    check("the upgrade code is the fixed one", properties.get("UpgradeCode") == UPGRADE_CODE)
    check("a per-machine install", properties.get("ALLUSERS") == "1")
    secure = properties.get("SecureCustomProperties", "").split(";")
    for _, (_, prop) in SETTINGS.items():
        check(prop + " is a secure public property", prop in secure)
        check(prop + " has no default value", prop not in properties and
              prop + "_VALUE" not in properties)

    # NAME_VALUE: the DWORD given (type 51 actions, before costing), else the
    # value the key holds in the package's own view (AppSearch, raw: "#1").
    actions = {r["Action"]: r for r in table(package, "CustomAction")}
    steps = {r["Action"]: r for r in table(package, "InstallExecuteSequence")}
    searches = {r["Property"]: r["Signature_"] for r in table(package, "AppSearch")}
    locators = {r["Signature_"]: r for r in table(package, "RegLocator")}
    raw_type = 2 | (16 if arch == "x64" else 0)
    for component, (value, prop) in SETTINGS.items():
        given, kept = actions.get(component + "Given", {}), actions.get(component + "Kept", {})
        check("%s given sets %s_VALUE to its DWORD" % (prop, prop),
              given.get("Type") == "51" and given.get("Source") == prop + "_VALUE"
              and given.get("Target") == "#[%s]" % prop
              and steps.get(component + "Given", {}).get("Condition") == prop)
        check("%s not given keeps the value found" % prop,
              kept.get("Type") == "51" and kept.get("Source") == prop + "_VALUE"
              and kept.get("Target") == "[%s_FOUND]" % prop
              and steps.get(component + "Kept", {}).get("Condition")
              == "NOT %s AND %s_FOUND" % (prop, prop))
        locator = locators.get(searches.get(prop + "_FOUND"), {})
        check("%s_FOUND is %s read raw from the package's view" % (prop, value),
              locator.get("Root") == "2" and locator.get("Key") == "SOFTWARE\\Ostrel\\Harlune"
              and locator.get("Name") == value and locator.get("Type") == str(raw_type))
        check("both before costing",
              50 < int(steps.get(component + "Kept", {}).get("Sequence", "0"))
              < int(steps["CostFinalize"]["Sequence"]))

    upgrade = table(package, "Upgrade")
    older = [r for r in upgrade if r["VersionMax"] == product_version and not r["VersionMin"]]
    newer = [r for r in upgrade if r["VersionMin"] == product_version and not r["VersionMax"]]
    check("every Upgrade row carries the upgrade code",
          upgrade and all(r["UpgradeCode"] == UPGRADE_CODE for r in upgrade))
    # Attributes: 1 migrates features (older ones are removed), 2 only detects.
    check("an older version is found and removed",
          len(older) == 1 and int(older[0]["Attributes"]) & 2 == 0
          and older[0]["ActionProperty"] == "WIX_UPGRADE_DETECTED")
    # 512: the upper bound is inclusive, so a rebuilt package of the same
    # version (a new product code) replaces the installed one.
    check("the same version, rebuilt, is replaced too",
          len(older) == 1 and int(older[0]["Attributes"]) & 512)
    check("a newer version is only detected",
          len(newer) == 1 and int(newer[0]["Attributes"]) & 2
          and newer[0]["ActionProperty"] == "WIX_DOWNGRADE_DETECTED")
    conditions = [r["Condition"] for r in table(package, "LaunchCondition")]
    check("a detected newer version stops the install", "NOT WIX_DOWNGRADE_DETECTED" in conditions)
    # Both packages share the upgrade code: the x86 one must not replace the
    # x64 one on 64-bit Windows.
    check("the x86 package only on 32-bit Windows, the x64 one anywhere it installs",
          ("NOT VersionNT64" in conditions) == (arch == "x86"))
    sequence = {r["Action"] for r in table(package, "InstallExecuteSequence")}
    check("the sequence finds and removes the older product",
          {"FindRelatedProducts", "RemoveExistingProducts"} <= sequence)

    directories = {r["Directory"]: r for r in table(package, "Directory")}

    def path(directory):
        parts = []
        while directory in directories and directories[directory]["Directory_Parent"]:
            parts.insert(0, directories[directory]["DefaultDir"].split("|")[-1])
            directory = directories[directory]["Directory_Parent"]
        return "\\".join(part for part in parts if part != ".")

    program_files = "ProgramFilesFolder" if arch == "x86" else "ProgramFiles64Folder"
    check("INSTALLDIR is Ostrel\\Harlune under " + program_files,
          directories.get("INSTALLDIR", {}).get("Directory_Parent") == "OSTRELDIR"
          and directories["OSTRELDIR"]["Directory_Parent"] == program_files
          and path("INSTALLDIR") == "Ostrel\\Harlune")

    components = {r["Component"]: r for r in table(package, "Component")}
    files = table(package, "File")
    for view in views:
        placed = sorted(f["FileName"] for f in files
                        if path(components[f["Component_"]]["Directory_"]).endswith("\\bin\\" + view))
        check("bin\\%s holds the DLL and the programs" % view, placed == sorted(PROGRAMS))
        libs = sorted(f["FileName"] for f in files
                      if path(components[f["Component_"]]["Directory_"]).endswith("\\lib\\" + view))
        check("lib\\%s holds both import libraries" % view, libs == ["cdaudit.dll.a", "cdaudit.lib"])
    check("one header", [f["FileName"] for f in files if f["FileName"].endswith(".h")] == ["cdaudit.h"])
    check("no debug files, no driver", not [f for f in files
                                           if f["FileName"].endswith((".debug", ".sys"))])
    check("the package installs no service", not table(package, "ServiceInstall"))
    check("and nothing else", len(files) == 6 * len(views) + 1)

    registry = table(package, "Registry")
    for view in views:
        bits = COMPONENT_64BIT if view == "x64" else 0

        def rows(name):
            return [r for r in registry if r["Name"] == name and r["Root"] == "2"
                    and r["Key"] == "SOFTWARE\\Ostrel\\Harlune"
                    and int(components[r["Component_"]]["Attributes"]) & COMPONENT_64BIT == bits]

        software = rows("Software")
        # [INSTALLDIR] ends in a backslash, the folder after it in none.
        check("view %s: Software is [INSTALLDIR]bin\\%s" % (view, view),
              [r["Value"] for r in software] == ["[INSTALLDIR]bin\\" + view])
        check("view %s: Software is always written" % view,
              software and not components[software[0]["Component_"]]["Condition"])
        for component, (value, prop) in SETTINGS.items():
            setting = rows(value)
            check("view %s: %s is what %s_VALUE holds" % (view, value, prop),
                  [r["Value"] for r in setting] == ["[%s_VALUE]" % prop])
            check("view %s: %s only when there is a value, and removed with the product"
                  % (view, value),
                  setting and components[setting[0]["Component_"]]["Condition"]
                  == '%s_VALUE OR REMOVE~="ALL"' % prop
                  and setting[0]["Component_"] == component + view.upper())
    check("no other registry value", len(registry) == 4 * len(views))

    features = {r["Feature"]: r for r in table(package, "Feature")}
    feature_of = {}
    for row in table(package, "FeatureComponents"):
        feature_of.setdefault(row["Feature_"], set()).add(row["Component_"])
    check("the runtime is installed by default and can't be left out",
          features["Runtime"]["Level"] == "1")
    check("the SDK feature is installed only when asked for",
          int(features.get("SDK", {}).get("Level", "1")) > 1)
    sdk_files = {f["FileName"] for f in files if f["Component_"] in feature_of.get("SDK", set())}
    check("the SDK feature holds the header and import libraries",
          sdk_files == {"cdaudit.h", "cdaudit.dll.a", "cdaudit.lib"})

    removed = {r["DirProperty"] for r in table(package, "RemoveFile")
               if not r["FileName"] and r["InstallMode"] == "2"}
    made = {d for d in directories if d not in ("TARGETDIR", program_files)}
    check("every folder the package makes is removed on uninstall: missing %s"
          % sorted(made - removed), made == removed)


if __name__ == "__main__":
    sys.exit(main())
