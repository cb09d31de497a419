# The end-to-end scripts against the Windows program under Wine: sourced by lib.sh when
# TESMARI_E2E_WINE=1, with TESMARI_BINARY_DIR naming the Windows build folder and WINE and
# WINEPREFIX set (scripts/windows_test.sh does all three).
#
# The program meets a Windows user's machine: the home and configuration folders have a
# blank and non-ASCII letters in their names, and every folder reaches it as a Windows
# path. The scripts keep working with Linux paths: $TESMARI (tests/e2e/wine_tesmari)
# hands the folders of its environment over in Windows form, SUPPORT_BIN names the
# Windows fake back-end's folder as the program sees it, and program_path gives the form
# in which the program prints a path.
: "${WINE:?}" "${WINEPREFIX:?}"

# The Windows name of a Linux path: Wine's drive Z: is the Linux root.
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
program_path() { windows_path "$1"; }
# A start under Wine takes longer, the more so with several scripts at once.
E2E_START_SECS=60
# Configuration and recipe files as a Windows editor saves them.
text_file() { sed 's/$/\r/' >"$1"; }

export HOME="$E2E_TMP/home/Zoë Ünal"
export TESMARI_CONFIG_DIR="$E2E_TMP/config/Zoë Ünal"
export TESMARI_SYSTEM_DIR="$E2E_TMP/system"
mkdir -p "$HOME" "$TESMARI_CONFIG_DIR" "$TESMARI_SYSTEM_DIR"

TESMARI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine_tesmari"
# A file named fake_backend: the scripts name the fake back-end without an extension, and
# a program given by its full path runs whatever its name. The path goes into TOML text
# between double quotes, where a backslash would start an escape: Windows takes "/" too.
E2E_WINE_SUPPORT="$E2E_TMP/windows-support"
mkdir -p "$E2E_WINE_SUPPORT"
ln -s "$TESMARI_BINARY_DIR/tests/windows/fake_backend.exe" "$E2E_WINE_SUPPORT/fake_backend"
SUPPORT_BIN="Z:$E2E_WINE_SUPPORT"
