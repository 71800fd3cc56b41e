#!/bin/sh
# clean_root_test.sh BUILD_DIR [SUITE [MIRROR]]
# Installs the built Debian packages norvane and norvane-dev, as apt would on
# a new server, into a fresh minimal Debian root made by mmdebstrap
# (SUITE, default bookworm, from MIRROR), then inside that root: creates a
# queue manager, puts a message and gets it back with the installed vzqm,
# checks that nothing graphical came along, and purges the packages, after
# which the queue manager's data must still be there. Prints what was
# installed. Needs root, mmdebstrap and a Debian mirror; exits 77 (skipped)
# without the first two. Slow (minutes): run by `make clean-root-check`, and
# labelled stress.
set -eu
build=$1
suite=${2:-bookworm}
mirror=${3:-http://deb.debian.org/debian}
if [ "$(id -u)" != 0 ]; then echo "clean-root check: needs root (mmdebstrap, chroot): skipped"; exit 77; fi
command -v mmdebstrap >/dev/null || { echo "clean-root check: mmdebstrap is not installed (make deps): skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vzclean.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
runtime=$(ls "$work"/out/norvane_*.deb)
dev=$(ls "$work"/out/norvane-dev_*.deb)
mkdir "$work/debs"
cp "$runtime" "$dev" "$work/debs/"

# What runs inside the fresh root once the packages are in.
cat >"$work/debs/smoke.sh" <<'SMOKE'
#!/bin/sh
set -eu
echo "== installed: $(dpkg-query -W -f='${Package} ${Version}\n' norvane norvane-dev | tr '\n' ' ')"
echo "== packages in the root: $(dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed')"
if dpkg-query -W -f='${Package}\n' | grep -i -e '^libqt' -e '^libx11' -e '^libwayland' -e '^fonts-noto-cjk'; then
  echo "graphical packages came with norvane"; exit 1
fi
getent group vzm >/dev/null || { echo "no group vzm"; exit 1; }
getent passwd norvane >/dev/null || { echo "no service user norvane"; exit 1; }
vzqm create QM1 --default
vzqm define QM1 queue Q1
vzqm put QM1 Q1 --text "hello from a clean root"
got=$(vzqm get QM1 Q1)
echo "== got: $got"
echo "$got" | grep -q "hello from a clean root" || { echo "the message did not come back"; exit 1; }
vzqm put QM1 Q1 --text "kept across the purge"
vzqm stop QM1 --immediate >/dev/null 2>&1 || true
# The development files are where pkg-config finds them.
pkg-config --cflags --libs vzm objmgr vzreason
[ -e /usr/share/man/man3/VZPUT.3.gz ] || [ -e /usr/share/man/man3/VZPUT.3 ] || { echo "no VZPUT(3)"; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q norvane-dev norvane
[ -d /var/lib/norvane/data/qmgrs/QM1 ] || { echo "the purge deleted the queue manager"; exit 1; }
echo "== after the purge /var/lib/norvane keeps: $(ls /var/lib/norvane/data/qmgrs)"
SMOKE
chmod +x "$work/debs/smoke.sh"

# mmdebstrap installs the local packages with apt, which takes their
# dependencies from the mirror (the automount hook lets the chrooted dpkg see
# the packages' folder); the customize hook runs the smoke test inside the
# root, where a failure fails mmdebstrap.
mmdebstrap --variant=apt --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount --include="pkgconf,$work/debs/$(basename "$runtime"),$work/debs/$(basename "$dev")" \
  --customize-hook="copy-in $work/debs/smoke.sh /root" \
  --customize-hook='chroot "$1" /root/smoke.sh' \
  "$suite" "$work/root.tar" "$mirror"
echo "clean root: the packages installed, a message went in and out, the purge kept the data"
