#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the firmware (needs root or sudo).
# Another install that holds the package manager's lock (an unattended upgrade on a fresh
# machine, a second checkout's set-up) is waited for, up to 15 minutes.
set -euo pipefail
packages=(cmake ninja-build g++ g++-multilib gcc-arm-none-eabi libnewlib-arm-none-eabi
          libstdc++-arm-none-eabi-newlib googletest libgtest-dev libgmock-dev libbenchmark-dev
          tshark sigrok-cli python3 time)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" > /dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs apt-get, again and again while the failure is another process holding a lock of the
# package manager (dpkg's, or that of the package lists, which apt's own lock time-out does not
# cover).
apt_get() {
  local waited=0
  until DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=60 "$@" 2> "$log"; do
    if ! grep -q -e "Could not get lock" -e "Unable to acquire the dpkg frontend lock" -e "Unable to lock" "$log" ||
       [ "$waited" -ge 900 ]; then
      cat "$log" >&2
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "waiting for the package manager: $(grep -m1 -i lock "$log")"
    sleep 5
    waited=$((waited + 5))
  done
}

echo "installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq "${missing[@]}" > /dev/null
