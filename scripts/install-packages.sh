#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing: the tool chain and test
# libraries below and the extra libraries of scripts/packages.txt. scripts/test.sh and
# scripts/demo.sh run it first, so that either works on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
  libbenchmark-dev zlib1g-dev locales-all git)
while read -r p; do
  [ -n "$p" ] && [ "${p#\#}" = "$p" ] && packages+=("$p")
done < scripts/packages.txt
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
