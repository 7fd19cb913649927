# Sourced: the Wine environment of a build tree. BUILD_WIN is the Windows build directory.
: "${BUILD_WIN:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/win}"
# Two prefixes, each with its own wineserver and desktop: tests that share no file, port or server
# with the rest run in the second one (FERROW_WINE_BED=2) beside those of the first.
if [ "${FERROW_WINE_BED:-1}" = 1 ]; then
  export WINEPREFIX="$BUILD_WIN/wineprefix"
else
  export WINEPREFIX="$BUILD_WIN/wineprefix-$FERROW_WINE_BED"
fi
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver)
# Tests that need pictures set FERROW_DISPLAY; everything else uses the null driver.
if [ -f "$BUILD_WIN/testbed.display" ]; then export DISPLAY="$(cat "$BUILD_WIN/testbed.display")"; fi
