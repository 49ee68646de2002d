#!/usr/bin/env bash
# The power cut: a workspace on a loop-mounted ext4 image, one run of the tool, and the image
# copied as the disk holds it (the page cache is not written back first) right after the run
# ends and again 7 s later, when ext4 has committed its journal (every 5 s) but not yet
# written back the data it holds in memory: a tool that does not flush then shows deleted
# sources and empty message files. Once with the archive folder on the workspace's file
# system (the rename route), once on a second image (the copy route). Each copy is repaired with e2fsck and checked: every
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
  for folder in $mounted; do umount "$folder" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for the loop mount"
command -v mkfs.ext4 >/dev/null && command -v e2fsck >/dev/null || skip "needs mkfs.ext4 and e2fsck"

# One run and its two copies, the workspace on disk.img and, with a second argument, the
# archive on a file system of its own (archive.img, mounted in the workspace as fs): the copy
# route, whose archive copies and deletions of sources cross file systems.
cut() {
  local route="$1" images=(disk)
  [ "$route" = copy ] && images+=(archive)
  rm -rf "$work/disk" "$work/copy" && mkdir "$work/disk" "$work/copy"
  for image in "${images[@]}"; do
    truncate -s 64M "$work/$image.img"
    mkfs.ext4 -q -F "$work/$image.img"
  done
  mount -o loop "$work/disk.img" "$work/disk" 2>"$work/mount.err" || skip "the loop mount is refused: $(cat "$work/mount.err")"
  mounted="$work/disk"
  local archive=()
  if [ "$route" = copy ]; then
    mkdir "$work/disk/fs"
    mount -o loop "$work/archive.img" "$work/disk/fs"
    mounted="$work/disk/fs $work/disk"
    archive=(fs/Arkisto)
  fi
  python3 "$here/crash_check.py" material "$work/disk" "${archive[@]}"
  sync  # the material is on the disk before the run: only the run's own writes are at stake
  (cd "$work/disk" && "$tool" </dev/null >"$work/run.out")
  for image in "${images[@]}"; do cp --sparse=always "$work/$image.img" "$work/${image}0.img"; done
  sleep 7
  for image in "${images[@]}"; do cp --sparse=always "$work/$image.img" "$work/${image}7.img"; done
  for folder in $mounted; do umount "$folder"; done
  mounted=""
  for copy in 0 7; do
    # The copy is a disk after a power cut: its journal is replayed and whatever is broken mended.
    for image in "${images[@]}"; do
      e2fsck -fy "$work/$image$copy.img" >"$work/fsck.out" 2>&1 || [ $? -le 1 ] || { cat "$work/fsck.out"; exit 1; }
    done
    mount -o loop "$work/disk$copy.img" "$work/copy"
    mounted="$work/copy"
    if [ "$route" = copy ]; then
      mount -o loop "$work/archive$copy.img" "$work/copy/fs"
      mounted="$work/copy/fs $work/copy"
    fi
    echo -n "$route route, copy$copy: "
    # As the disk came back, and then after the next run, which finishes what was left.
    python3 "$here/crash_check.py" power "$work/copy" "$tool" "${archive[@]}"
    for folder in $mounted; do umount "$folder"; done
    mounted=""
  done
}

cut rename
cut copy
