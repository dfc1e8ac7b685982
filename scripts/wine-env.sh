# Sourced: a quiet, headless Wine of the project's own, with its prefix in
# build-windows/ and no installer prompts (no Mono, no Gecko).
# KORRIN_WINE_JAPANESE=1 gives a second prefix, build-windows/wine-ja, whose
# dialogs can show Japanese (see below); KORRIN_WINE_PREFIX=FOLDER a scratch
# one there.
export WINEPREFIX="${KORRIN_WINE_PREFIX:-$PWD/build-windows/wine${KORRIN_WINE_JAPANESE:+-ja}}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    xvfb-run -a wineboot -i > /dev/null 2>&1
    wineserver -w
fi
# Wine's dialog and message fonts have no Japanese. Like Windows, Wine links
# other faces behind them for the characters they lack, "Yu Gothic UI" from
# YUGOTHM.TTC among them, and writes those links anew at every start. In the
# Japanese prefix the installed IPA P Gothic goes in under that file name and
# family, and text 5011 shows in it instead of as empty squares. It is the
# proportional IPA face, as Japanese Windows's dialog face is: the monospaced
# IPA Gothic would set the Latin labels wide enough to clip them. Wine then
# also takes it for its "System" face, which changes how every dialog looks;
# so the scenarios keep the plain prefix.
linked_face=/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf
if [[ -n ${KORRIN_WINE_JAPANESE:-} ]] && ! cmp -s "$linked_face" "$WINEPREFIX/drive_c/windows/Fonts/yugothm.ttc"; then
    cp "$linked_face" "$WINEPREFIX/drive_c/windows/Fonts/yugothm.ttc"
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Yu Gothic UI" /d "IPAPGothic" /f > /dev/null 2>&1
    wineserver -w
fi
