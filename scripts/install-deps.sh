#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (run as root).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config qtbase5-dev qtbase5-dev-tools qtbase5-private-dev zlib1g-dev
          libbenchmark-dev clang clang-format libclang-rt-14-dev xvfb xauth python3)
source "$(dirname "${BASH_SOURCE[0]}")/lib/apt.sh"
install_missing "${packages[@]}"
