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
# that reads the console as a screen reader does.
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libgtest-dev libxcb1-dev libboost-dev libcli11-dev
          nlohmann-json3-dev
          clang libclang-rt-14-dev fonts-liberation fonts-ipafont-gothic
          libatspi2.0-dev at-spi2-core dbus-daemon xvfb xauth libtoml11-dev libsqlite3-dev libsystemd-dev
          libmosquitto-dev libssl-dev mosquitto mosquitto-clients openssl libfaketime
          libpq-dev postgresql-15 "$@")
scripts/install-packages.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j2 >> build.log 2>&1 || { tail -50 build.log; exit 1; }
echo "Built into build/ (log: build.log)"
