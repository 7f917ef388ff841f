#!/usr/bin/env bash
# Republishes Tessaly's web streams for many viewers: ffmpeg reads /stream.mjpg and /sound.wav and writes
# HLS (H.264 video, AAC sound, 2-second segments) into a folder that any web server can serve.
# Usage: scripts/web_to_hls.sh BASE_URL FOLDER [SECONDS]
#   BASE_URL  Tessaly's page address, e.g. http://127.0.0.1:8080 (with a password: http://USER:PASSWORD@...)
#   FOLDER    where index.m3u8 and its segments go
#   SECONDS   stop after this long (default: run until stopped)
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 BASE_URL FOLDER [SECONDS]" >&2
  exit 2
fi
base=${1%/}
folder=$2
limit=()
if (($# > 2)); then limit=(-t "$3"); fi
mkdir -p "$folder"
# The MJPEG stream carries no time stamps: its pictures are taken as 15 per second, as Tessaly captures them.
exec ffmpeg -hide_banner -loglevel error \
  -thread_queue_size 64 -r 15 -f mpjpeg -i "$base/stream.mjpg" \
  -thread_queue_size 64 -f wav -i "$base/sound.wav" \
  -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -tune zerolatency -pix_fmt yuv420p -g 30 \
  -c:a aac -b:a 48k -ar 48000 \
  "${limit[@]}" \
  -f hls -hls_time 2 -hls_list_size 6 -hls_flags delete_segments "$folder/index.m3u8"
