#!/usr/bin/env bash
# Installs what the build needs and is missing (Debian packages), then builds
# everything into build/. Extra package names given as arguments are
# installed too.
set -euo pipefail
cd "$(dirname "$0")/.."

# Boost (Asio, Beast), CLI11 and nlohmann-json serve the programs beside the
# console, header only; toml11, SQLite, libsystemd, libmosquitto and OpenSSL
# (the broker's name against its certificate) and libpq (the fleet's
# PostgreSQL) serve korrin-bridge, and its tests start a mosquitto broker with
# openssl's certificates, a PostgreSQL 15 server of their own, and step the
# bridge's wall clock with libfaketime.
# The accessibility bus, a session bus and a virtual display serve the test
# that reads the console as a screen reader does. The bridge's Modbus tests
# read it with mbpoll, pymodbus (which imports the serial modules even for
# TCP) and modbus-serial under Node, from npm, pinned in
# tests/bridge/modbus_clients/package-lock.json; npm comes with Node where
# Node is not Debian's.
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libgtest-dev libxcb1-dev libboost-dev libcli11-dev
          nlohmann-json3-dev
          clang libclang-rt-14-dev fonts-liberation fonts-ipafont-gothic
          libatspi2.0-dev at-spi2-core dbus-daemon xvfb xauth libtoml11-dev libsqlite3-dev libsystemd-dev
          libmosquitto-dev libssl-dev mosquitto mosquitto-clients openssl libfaketime
          libpq-dev postgresql-15 mbpoll python3-pymodbus python3-serial-asyncio nodejs "$@")
scripts/install-packages.sh "${packages[@]}"
command -v npm > /dev/null || scripts/install-packages.sh npm
npm ci --prefix tests/bridge/modbus_clients --omit=optional --no-audit --no-fund > /dev/null

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j2 >> build.log 2>&1 || { tail -50 build.log; exit 1; }
echo "Built into build/ (log: build.log)"
