#!/usr/bin/env bash
# The installer package of one architecture through its life under Wine's
# msiexec, in a prefix of the test's own: an older package installed with
# settings, upgraded in place by this version's package, a downgrade refused,
# sweeps by the installed hosts (32-bit, and 64-bit for x64) through the
# installed decoders, and an uninstall that leaves nothing of the package and
# every file of the capture folder as it was.
# usage: check_package.sh SOURCE_DIR BUILD_DIR x86|x64
set -uo pipefail
root=$1 build=$2 arch=$3
prefix=$build/package-test-prefix
work=$(mktemp -d)
# shellcheck source=scripts/wine-prefix
source "$root/scripts/wine-prefix"

# shellcheck source=tests/integration/checks.sh
source "$(dirname "$0")/../checks.sh"
fatal() {
    echo "FAILED: $*"
    exit 1
}
wine_run() { "$root/scripts/wine-run" --prefix "$prefix" "$@"; }
msiexec_rc() { # ARGS...: msiexec's exit code, its output in the log
    wine_run msiexec "$@" /qn >>"$work/msiexec.log" 2>&1
    echo $?
}
product_key='HKLM\SOFTWARE\Ostrel\Harlune'
parameters_key='HKLM\System\CurrentControlSet\Services\MORVO\Parameters'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
drive_c=$prefix/drive_c
install_folder='C:\Program Files\Ostrel\Harlune'
capture_unix=$drive_c/ProgramData/Ostrel/Captures

case $arch in
x86) views=(native) hosts=(x86) ;;
x64) views=(32 64) hosts=(x86 x64) ;;
*) fatal "unknown architecture $arch" ;;
esac
view_flag() { [ "$1" = native ] || echo "/reg:$1"; }
view_arch() { case $1 in 64) echo x64 ;; 32) echo x86 ;; *) echo "$arch" ;; esac }

# A value of the product key in one view, as reg prints it ("REG_DWORD 0x1").
product_value() { # VIEW NAME
    local out
    # shellcheck disable=SC2046 # an empty flag is no argument
    out=$(wine_run reg query "$product_key" /v "$2" $(view_flag "$1") 2>/dev/null | tr -d '\r') ||
        return 1
    sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p" <<<"$out"
}
value_is() { [ "$(product_value "$1" "$2")" = "$3" ]; }
value_absent() { ! product_value "$1" "$2" >/dev/null; }
key_absent() { # KEY VIEW
    # shellcheck disable=SC2046
    ! wine_run reg query "$1" $(view_flag "$2") >/dev/null 2>&1
}
# The versions of this product that Windows Installer has registered.
registered_versions() {
    wine_run reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY/ { ours = 0 }
        /DisplayName +REG_SZ +CD audit component$/ { ours = 1 }
        /DisplayVersion/ { version = $3 }
        ours && version != "" { print version; ours = 0; version = "" }
        /^HKEY/ { version = "" }' | sort
}
installed_files() { (cd "$drive_c/Program Files" && find Ostrel -type f 2>/dev/null | sort); }
capture_sums() { (cd "$capture_unix" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

cleanup() {
    wine_run reg delete "$parameters_key" /f >/dev/null 2>&1
    rm -rf "$capture_unix"
    wine_prefix_end "$prefix"
    rm -rf "$work"
}
trap cleanup EXIT

# A run that failed half-way may have left the package installed: then the
# prefix starts afresh.
if [ -e "$drive_c/Program Files/Ostrel" ] || [ -e "$drive_c/Program Files (x86)/Ostrel" ] ||
    [ -e "$capture_unix" ]; then
    wine_prefix_end "$prefix"
    rm -rf "$prefix"
fi
wine_prefix_ready "$prefix" || fatal "could not make the prefix $prefix"
wine_prefix_serve "$prefix" || fatal "could not serve the prefix $prefix"

# The packages: an older one and this version's, from the built trees; and
# the layout cmake --install makes, which the full install must match.
old_version=0.9
bash "$root/scripts/package" --no-build --arch "$arch" --version "$old_version" --out "$work/old" ||
    fatal "scripts/package could not make the $old_version package"
bash "$root/scripts/package" --no-build --arch "$arch" --out "$work/new" ||
    fatal "scripts/package could not make this version's package"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
old_msi=$(windows_path "$(echo "$work"/old/*.msi)")
new_package=$(echo "$work"/new/*.msi)
new_msi=$(windows_path "$new_package")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
check "this version's package is named cdaudit-$version-$arch.msi" \
    [ "$(basename "$new_package")" = "cdaudit-$version-$arch.msi" ]
layout=$work/layout
for tree in windows windows-x64; do
    [ "$arch" = x86 ] && [ "$tree" = windows-x64 ] && continue
    cmake --install "$root/build/$tree" --prefix "$layout/Ostrel/Harlune" >/dev/null ||
        fatal "cmake --install build/$tree failed"
done
runtime_files=$( (cd "$layout" && find Ostrel -type f -path '*/bin/*' | sort))
all_files=$( (cd "$layout" && find Ostrel -type f | sort))
cached_before=$(ls "$drive_c/windows/Installer" 2>/dev/null | sort)

if [ "$arch" = x64 ]; then
    echo "== installing the x86 package on 64-bit Windows"
    bash "$root/scripts/package" --no-build --arch x86 --out "$work/x86" >/dev/null ||
        fatal "scripts/package could not make the x86 package"
    check "the x86 package is refused on 64-bit Windows (1603)" \
        [ "$(msiexec_rc /i "$(windows_path "$(echo "$work"/x86/*.msi)")")" = 67 ]
    installs_nothing() {
        [ ! -e "$drive_c/Program Files/Ostrel" ] && [ ! -e "$drive_c/Program Files (x86)/Ostrel" ] &&
            key_absent "HKLM\\SOFTWARE\\Ostrel" 32 && [ -z "$(registered_versions)" ]
    }
    check "and installs nothing" installs_nothing
fi

echo "== installing $old_version with ISOSAVE=1 DECODERTIMEOUT=300"
check "the $old_version package installs" [ "$(msiexec_rc /i "$old_msi" ISOSAVE=1 DECODERTIMEOUT=300)" = 0 ]
check "without the SDK feature only bin/ is installed" [ "$(installed_files)" = "$runtime_files" ]
for view in "${views[@]}"; do
    check "view $view: Software names bin\\$(view_arch "$view")" \
        value_is "$view" Software "REG_SZ $install_folder\\bin\\$(view_arch "$view")"
    check "view $view: ISOSave as given" value_is "$view" ISOSave "REG_DWORD 0x1"
    check "view $view: DecoderTimeout as given" value_is "$view" DecoderTimeout "REG_DWORD 0x12c"
    check "view $view: DecoderMemoryLimit not given, not written" value_absent "$view" DecoderMemoryLimit
done
check "$old_version is registered" [ "$(registered_versions)" = "$old_version.0" ]

# The capture folder as the driver's package leaves it; the sweeps make
# reports, ISOSave keeps the images, and an image with no volume is kept as
# evidence (.undecoded).
wine_run reg add "$parameters_key" /v ISOStorage /t REG_SZ /d 'C:\ProgramData\Ostrel\Captures' /f \
    >/dev/null || fatal "could not set ISOStorage"
mkdir -p "$(dirname "$capture_unix")"
host() { wine_run "$install_folder\\bin\\$1\\morvo-host.exe" "${@:2}"; }
check "MRVStartup accepts the installed layout" host "${hosts[0]}" startup >/dev/null
serial=0
made_files=()
sweep_with() { # HOST-ARCH: a data disc decoded by that host's installed MORVO.exe
    serial=$((serial + 1))
    local name volume=PKG_$1_$serial
    name=$(printf 'CAP%04dF.ISO' "$serial")
    xorriso -as mkisofs -J -R -V "$volume" -o "$capture_unix/$name" "$root/scripts/demo-disc" \
        >/dev/null 2>&1 || fatal "xorriso failed"
    host "$1" sweep >"$work/sweep.log" 2>&1
    check "the $1 host's sweep reports $name" grep -q "status 0 (report made) $name.xml" "$work/sweep.log"
    check "the $1 host's decoder listed $volume" \
        grep -qF "<VolumeIdentifier param=\"$volume\" />" "$capture_unix/$name.xml"
    check "ISOSave keeps $name" [ -f "$capture_unix/$name" ]
    made_files+=("$name" "$name.xml")
}
sweep_with "${hosts[0]}"
serial=$((serial + 1))
no_volume=$(printf 'CAP%04dF.ISO' "$serial")
head -c 131072 /dev/urandom >"$capture_unix/$no_volume"
host "${hosts[0]}" sweep >"$work/sweep.log" 2>&1
check "an image with no volume is kept as $no_volume.undecoded" [ -f "$capture_unix/$no_volume.undecoded" ]
made_files+=("$no_volume.undecoded")

echo "== upgrading to $version with ADDLOCAL=ALL DECODERTIMEOUT=60 DECODERMEMORYLIMIT=2048"
check "this version's package upgrades" \
    [ "$(msiexec_rc /i "$new_msi" ADDLOCAL=ALL DECODERTIMEOUT=60 DECODERMEMORYLIMIT=2048)" = 0 ]
check "one product, this version, is registered" [ "$(registered_versions)" = "$version.0" ]
check "the files are those cmake --install lays out" [ "$(installed_files)" = "$all_files" ]
check "the installed files are the stripped ones" diff -r "$layout/Ostrel" "$drive_c/Program Files/Ostrel"
for view in "${views[@]}"; do
    check "view $view: Software after the upgrade" \
        value_is "$view" Software "REG_SZ $install_folder\\bin\\$(view_arch "$view")"
    check "view $view: ISOSave, not given, kept" value_is "$view" ISOSave "REG_DWORD 0x1"
    check "view $view: DecoderMemoryLimit as given" value_is "$view" DecoderMemoryLimit "REG_DWORD 0x800"
    check "view $view: DecoderTimeout as given anew" value_is "$view" DecoderTimeout "REG_DWORD 0x3c"
done
for host_arch in "${hosts[@]}"; do
    tree=windows
    [ "$host_arch" = x64 ] && tree=windows-x64
    check "bin/$host_arch is stripped, each file linked to its debug file in build/$tree/bin" \
        python3 "$(dirname "$0")/check_stripped.py" "$drive_c/Program Files/Ostrel/Harlune/bin/$host_arch" \
        "$root/build/$tree/bin"
    sweep_with "$host_arch"
done

echo "== installing $old_version over $version"
# 1603, ERROR_INSTALL_FAILURE: a Unix exit status keeps its low byte, 67.
check "the older package is refused (1603)" [ "$(msiexec_rc /i "$old_msi")" = 67 ]
check "this version stays registered" [ "$(registered_versions)" = "$version.0" ]
check "and its files stay" [ "$(installed_files)" = "$all_files" ]

echo "== installing $version rebuilt over $version"
bash "$root/scripts/package" --no-build --arch "$arch" --out "$work/again" >/dev/null ||
    fatal "scripts/package could not make the package again"
again_msi=$(windows_path "$(echo "$work"/again/*.msi)")
check "a rebuilt package of this version installs" [ "$(msiexec_rc /i "$again_msi" ADDLOCAL=ALL)" = 0 ]
check "and replaces the installed one" [ "$(registered_versions)" = "$version.0" ]
check "with the same files" [ "$(installed_files)" = "$all_files" ]
for view in "${views[@]}"; do
    check "view $view: every setting kept" [ "$(product_value "$view" ISOSave)/$(product_value "$view" \
        DecoderTimeout)/$(product_value "$view" DecoderMemoryLimit)" = "REG_DWORD 0x1/REG_DWORD 0x3c/REG_DWORD 0x800" ]
done

echo "== uninstalling"
sums_before=$(capture_sums)
check "the package uninstalls" [ "$(msiexec_rc /x "$again_msi")" = 0 ]
check "no file or folder of the package is left" [ ! -e "$drive_c/Program Files/Ostrel" ]
for view in "${views[@]}"; do
    check "view $view: the product key is gone" key_absent "HKLM\\SOFTWARE\\Ostrel" "$view"
done
check "nothing is registered" [ -z "$(registered_versions)" ]
check "no cached package is left" [ "$(ls "$drive_c/windows/Installer" 2>/dev/null | sort)" = "$cached_before" ]
check "every report and image in the capture folder is as it was" [ "$(capture_sums)" = "$sums_before" ]
# (ISOSave keeps a decoded image under its name, so each later sweep reports
# it again: more reports than these may lie there.)
for made in "${made_files[@]}"; do
    check "the capture folder still holds $made" grep -q "  \./$made\$" <<<"$sums_before"
done
check "the driver's ISOStorage is untouched" wine_run reg query "$parameters_key" /v ISOStorage >/dev/null

# Windows Installer's own registration: no product, feature, component or
# upgrade code of the package is left.
upgrade_code=$(msiinfo export "$new_package" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
packed_upgrade_code=$(python3 -c '
import sys
g = sys.argv[1].strip("{}").replace("-", "")
swap = lambda s: "".join(s[i + 1] + s[i] for i in range(0, len(s), 2))
print(g[7::-1] + g[11:7:-1] + g[15:11:-1] + swap(g[16:]))' "$upgrade_code")
left=$(for key in 'HKLM\Software\Classes\Installer' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer' \
    "$uninstall_key"; do
    wine_run reg query "$key" /s 2>/dev/null | tr -d '\r'
done | grep -iE "Ostrel|CD audit component|$packed_upgrade_code")
check "the installer's registration names nothing of the package: ${left:-}" [ -z "$left" ]

if [ "$failures" != 0 ]; then
    echo "--- the capture folder"
    ls -la "$capture_unix"
    echo "--- msiexec's output"
    cat "$work/msiexec.log"
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checked"
