#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the firmware (needs root or sudo).
set -euo pipefail
packages=(cmake ninja-build g++ g++-multilib gcc-arm-none-eabi libnewlib-arm-none-eabi
          libstdc++-arm-none-eabi-newlib googletest libgtest-dev libgmock-dev libbenchmark-dev
          tshark python3)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" > /dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" > /dev/null
fi
