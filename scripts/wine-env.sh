# Sourced: a quiet, headless Wine of the project's own, with its prefix in
# build-windows/ and no installer prompts (no Mono, no Gecko).
export WINEPREFIX="$PWD/build-windows/wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    xvfb-run -a wineboot -i > /dev/null 2>&1
    wineserver -w
fi
