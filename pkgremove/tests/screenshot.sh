#!/bin/sh
# Shows pkgremove's component dialog under Xvfb, on a throw-away platform root
# with an installed product whose "Language" is LANGUAGE, and saves the
# screen as a PNG. Needs Xvfb (apt-get install xvfb).
#   sh pkgremove/tests/screenshot.sh BUILD_DIR LANGUAGE OUT.png
#   e.g. sh pkgremove/tests/screenshot.sh build "Simplified Chinese" /tmp/zh.png
set -eu
build=$(cd "$1" && pwd); language=$2; out=$3
root=$(mktemp -d); display=:$((90 + $$ % 9))
trap 'kill $app $xvfb 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/prod/bin" "$root/data"
cat > "$root/product.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion]
"FilePath"="$root/prod"
"WorkPath"="$root/data"
"Language"="$language"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components]
"Norvane Server for Windows NT"="srv.isu"
"Norvane Client"="cli.isu"
"Norvane Toolkit for C and C++"="tools.isu"
"Norvane Java Classes"="java.isu"
"ServerBase"="base.isu"
REG
VZ_ROOT=$root "$build/bin/vzreg" import "$root/product.reg"
Xvfb "$display" -screen 0 640x420x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
sleep 1
VZ_ROOT=$root DISPLAY=$display "$build/bin/pkgremove" & app=$!
sleep 2
DISPLAY=$display "$build/bin/pkgremove_grab_screen" "$out"
echo "saved $out"
