#!/usr/bin/env bash
# The power cut: a workspace on a loop-mounted ext4 image, one run of the tool, and the image
# copied as the disk holds it (the page cache is not written back first) right after the run
# ends and again 7 s later, when ext4 has committed its journal (every 5 s) but not yet
# written back the data it holds in memory: a tool that does not flush then shows deleted
# sources and empty message files. Each copy is repaired with e2fsck and checked: every
# material file gone from the source folder has its archive copy and all its messages whole,
# and after a run on the copy every message stands exactly once. Needs root and loop
# devices; where the mount is refused it says so and exits 77 (skipped).
#
#   power_cut.sh TOOL
set -euo pipefail
tool="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/fvs-power-XXXXXX)"
mounted=""
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for the loop mount"
command -v mkfs.ext4 >/dev/null && command -v e2fsck >/dev/null || skip "needs mkfs.ext4 and e2fsck"

truncate -s 64M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
mkdir "$work/disk" "$work/copy"
mount -o loop "$work/disk.img" "$work/disk" 2>"$work/mount.err" || skip "the loop mount is refused: $(cat "$work/mount.err")"
mounted="$work/disk"

python3 "$here/crash_check.py" material "$work/disk"
sync  # the material is on the disk before the run: only the run's own writes are at stake
(cd "$work/disk" && "$tool" </dev/null >"$work/run.out")
cp --sparse=always "$work/disk.img" "$work/copy0.img"
sleep 7
cp --sparse=always "$work/disk.img" "$work/copy7.img"

umount "$work/disk"
mounted=""
for copy in copy0 copy7; do
  # The copy is a disk after a power cut: its journal is replayed and whatever is broken mended.
  e2fsck -fy "$work/$copy.img" >"$work/fsck.out" 2>&1 || [ $? -le 1 ] || { cat "$work/fsck.out"; exit 1; }
  mount -o loop "$work/$copy.img" "$work/copy"
  mounted="$work/copy"
  echo -n "$copy: "
  # As the disk came back, and then after the next run, which finishes what was left.
  python3 "$here/crash_check.py" power "$work/copy" "$tool"
  umount "$work/copy"
  mounted=""
done
