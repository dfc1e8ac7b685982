# Sourced: the Debian packages that run the Windows programs under Wine on a
# virtual display. Wine's own dialog fonts and the X libraries its display
# driver loads come by name: Wine only recommends them.
wine_packages=(wine wine64 fonts-wine libxrender1 libxrandr2 libxcursor1 libxi6 libxcomposite1
               libxinerama1 libxfixes3 xvfb xauth)
