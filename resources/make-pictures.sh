#!/usr/bin/env bash
# Draws the application's pictures and icons into resources/images (and the window icon
# resources/quorvex.ico). Plain stand-ins of our own: product pictures are the product's name on
# a device outline. Needs ImageMagick 6 (`convert`) and fonts-noto-core. The output is
# deterministic (no time stamps), so re-running it changes nothing unless this script changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
images="$here/images"
mkdir -p "$images"

bold=Noto-Sans-Bold
regular=Noto-Sans-Regular
ink='#2b3440'
green='#2e9d44'
red='#d23b30'
blue='#2f6fcf'
white='white'

# png NAME [convert drawing arguments...]: one 64 x 64 icon on a transparent background.
png() {
    local name=$1
    shift
    convert -size 64x64 xc:none -stroke none "$@" \
        -define png:exclude-chunk=date,time,tEXt,zTXt,iTXt +set date:create +set date:modify \
        "PNG32:$images/$name"
}

# arc CX CY RX RY FROM TO: an open elliptical arc as a polyline (angles in degrees, clockwise
# from three o'clock) made of short lines: ImageMagick 6 strokes its arcs, and longer polylines,
# with a stray closing edge.
arc() {
    awk -v cx="$1" -v cy="$2" -v rx="$3" -v ry="$4" -v a0="$5" -v a1="$6" 'BEGIN {
        d = 3.14159265 / 180
        if (a1 < a0) a1 += 360
        n = int((a1 - a0) / 3) + 1
        printf "stroke-linecap round"
        for (i = 1; i <= n; i++) {
            a = a0 + (a1 - a0) * (i - 1) / n
            b = a0 + (a1 - a0) * i / n
            printf " line %.2f,%.2f %.2f,%.2f", cx + rx * cos(a * d), cy + ry * sin(a * d),
                cx + rx * cos(b * d), cy + ry * sin(b * d)
        }
    }'
}

ring=(-draw "circle 32,32 32,3")

# ---- status icons
png check-ok.png -fill "$green" "${ring[@]}" -fill none -stroke "$white" -strokewidth 7 \
    -draw "stroke-linecap round stroke-linejoin round polyline 18,33 28,43 46,22"
png check-error.png -fill "$red" "${ring[@]}" -fill none -stroke "$white" -strokewidth 7 \
    -draw "stroke-linecap round line 21,21 43,43" -draw "stroke-linecap round line 43,21 21,43"

# ---- connection, reset and refresh
plug=(-fill "$white" -draw "roundrectangle 22,24 42,40 4,4"
      -stroke "$white" -strokewidth 4 -draw "line 27,15 27,24" -draw "line 37,15 37,24"
      -draw "line 32,40 32,51")
png connect.png -fill "$green" "${ring[@]}" "${plug[@]}"
png disconnect.png -fill "$red" "${ring[@]}" "${plug[@]}" -stroke "$red" -strokewidth 9 -draw "line 14,50 50,14" \
    -stroke "$white" -strokewidth 4 -draw "stroke-linecap round line 14,50 50,14"
png reset.png -fill "$blue" "${ring[@]}" -fill none -stroke "$white" -strokewidth 5 \
    -draw "$(arc 32 32 16 16 200 335)" -draw "$(arc 32 32 16 16 20 155)" \
    -stroke none -fill "$white" -draw "polygon 49,33 52,24 42,28" -draw "polygon 15,31 12,40 22,36"
png refresh.png -fill none -stroke "$blue" -strokewidth 7 -draw "$(arc 32 32 20 20 20 292)" \
    -stroke none -fill "$blue" -draw "polygon 49,17 42,5 36,21"

# ---- keypad caps: a dark key with a light symbol
cap=(-fill '#23262b' -draw "roundrectangle 1,1 62,62 10,10" -fill '#434851' -draw "roundrectangle 4,3 59,57 8,8")
outline=(-fill none -stroke "$white" -strokewidth 3)
for n in 1 2 3 4; do
    png "screen$n.png" "${cap[@]}" "${outline[@]}" -draw "rectangle 15,13 48,46" -stroke none -fill "$white" \
        -font "$bold" -pointsize 22 -gravity center -annotate +0-2 "$n"
done
png pipbr.png "${cap[@]}" "${outline[@]}" -draw "rectangle 10,13 53,46" -stroke none -fill "$white" -draw "rectangle 33,31 50,43"
png sidebyside.png "${cap[@]}" "${outline[@]}" -draw "rectangle 8,20 30,40" "${outline[@]}" -draw "rectangle 33,20 55,40"
png bigsmall.png "${cap[@]}" "${outline[@]}" -draw "rectangle 7,16 37,44" "${outline[@]}" -draw "rectangle 41,26 56,38"
png swap.png "${cap[@]}" -fill none -stroke "$white" -strokewidth 4 -draw "line 18,30 46,30" \
    -stroke none -fill "$white" -draw "polygon 9,30 20,21 20,39" -draw "polygon 55,30 44,21 44,39"
png save.png "${cap[@]}" -fill none -stroke "$white" -strokewidth 4 -draw "$(arc 32 24 9 12 180 360)" \
    -draw "line 23,24 23,28" -draw "line 41,24 41,28" -stroke none -fill "$white" \
    -draw "roundrectangle 18,27 46,48 3,3" -fill '#434851' -draw "circle 32,36 32,33" -draw "rectangle 31,36 33,42"
png star.png "${cap[@]}" -fill none -stroke "$white" -strokewidth 5 \
    -draw "stroke-linecap round line 32,14 32,44" -draw "stroke-linecap round line 19,22 45,36" \
    -draw "stroke-linecap round line 19,36 45,22"

# ---- preview and transport
png play.png -fill "$green" -draw "polygon 18,11 53,32 18,53"
png stop.png -fill "$red" -draw "roundrectangle 15,15 49,49 4,4"
png detach.png -fill "$white" -stroke "$ink" -strokewidth 4 -draw "rectangle 6,24 32,50" \
    -draw "rectangle 16,14 42,40" -fill none -draw "line 30,26 52,6" \
    -stroke none -fill "$ink" -draw "polygon 58,1 44,4 55,15"
png fullscreen.png -fill none -stroke "$ink" -strokewidth 5 -draw "line 26,38 11,53" -draw "line 38,26 53,11" \
    -stroke none -fill "$ink" -draw "polygon 5,59 5,42 22,59" -draw "polygon 59,5 42,5 59,22"

# ---- image flips: two mirrored triangles about a dashed line, with a green curved arrow
png flip-vertical.png -fill "$ink" -draw "polygon 10,28 26,8 42,28" -fill none -stroke "$ink" -strokewidth 3 \
    -draw "polygon 10,36 26,56 42,36" -strokewidth 2 -draw "stroke-dasharray 4 3 line 4,32 48,32" \
    -stroke "$green" -strokewidth 4 -draw "$(arc 50 32 12 20 280 80)" \
    -stroke none -fill "$green" -draw "polygon 44,58 52,47 56,57"
png flip-horizontal.png -fill "$ink" -draw "polygon 28,22 8,38 28,54" -fill none -stroke "$ink" -strokewidth 3 \
    -draw "polygon 36,22 56,38 36,54" -strokewidth 2 -draw "stroke-dasharray 4 3 line 32,16 32,60" \
    -stroke "$green" -strokewidth 4 -draw "$(arc 32 14 20 12 190 350)" \
    -stroke none -fill "$green" -draw "polygon 58,12 47,20 57,24"

# ---- colour controls
rays=()
for a in 0 45 90 135 180 225 270 315; do
    x1=$(awk -v a="$a" 'BEGIN { printf "%d", 32 + 15 * cos(a * 3.14159265 / 180) }')
    y1=$(awk -v a="$a" 'BEGIN { printf "%d", 32 + 15 * sin(a * 3.14159265 / 180) }')
    x2=$(awk -v a="$a" 'BEGIN { printf "%d", 32 + 27 * cos(a * 3.14159265 / 180) }')
    y2=$(awk -v a="$a" 'BEGIN { printf "%d", 32 + 27 * sin(a * 3.14159265 / 180) }')
    rays+=(-draw "stroke-linecap round line $x1,$y1 $x2,$y2")
done
png brightness.png -fill '#f0b400' -draw "circle 32,32 32,21" -fill none -stroke '#f0b400' -strokewidth 4 "${rays[@]}"
wheel=()
for i in $(seq 0 11); do
    wheel+=(-stroke "hsl($((i * 30)),100%,50%)" -draw "$(arc 32 32 23 23 $((i * 30)) $((i * 30 + 31)))")
done
png hue.png -fill none -strokewidth 11 "${wheel[@]}"

# ---- audio
speaker=(-fill "$ink" -draw "polygon 8,24 19,24 33,11 33,53 19,40 8,40")
png sound-on.png "${speaker[@]}" -fill none -stroke "$ink" -strokewidth 4 \
    -draw "$(arc 37 32 10 11 -50 50)" -draw "$(arc 41 32 17 20 -50 50)"
png sound-mute.png "${speaker[@]}" -fill none -stroke "$red" -strokewidth 5 \
    -draw "stroke-linecap round line 40,24 55,40" -draw "stroke-linecap round line 55,24 40,40"

# ---- loading animation: a blue arc running round a grey ring
frames=()
for i in $(seq 0 11); do
    f="$images/.loading-$i.png"
    convert -size 32x32 xc:none -fill none -stroke '#d0d4da' -strokewidth 4 -draw "circle 16,16 16,4" \
        -stroke "$blue" -draw "$(arc 16 16 12 12 $((i * 30)) $((i * 30 + 90)))" "PNG32:$f"
    frames+=("$f")
done
convert -delay 8 -loop 0 -dispose background "${frames[@]}" "$images/loading.gif"
rm -f "${frames[@]}"

# ---- window icon: a white Q on a blue rounded square, several sizes in one .ico
tmp="$images/.quorvex-256.png"
convert -size 256x256 xc:none -fill "$blue" -draw "roundrectangle 8,8 247,247 40,40" \
    -fill "$white" -font "$bold" -pointsize 190 -gravity center -annotate +0-10 "Q" "PNG32:$tmp"
convert "$tmp" -define icon:auto-resize=64,48,32,16 "$here/quorvex.ico"
rm -f "$tmp"

# ---- product pictures: the product's name on a device outline
# product FILE NAME KIND  (KIND: box, hub, camera, box2 = the newer enclosure)
product() {
    local file=$1 name=$2 kind=$3 body=()
    case "$kind" in
    box | box2)
        local fill='#eef1f4'
        [ "$kind" = box2 ] && fill='#dfe8f3'
        body=(-fill "$fill" -stroke "$ink" -strokewidth 4 -draw "roundrectangle 14,52 306,172 14,14"
              -strokewidth 2 -fill '#c9d0d8' -draw "rectangle 36,146 62,158" -draw "rectangle 72,146 98,158"
              -fill "$green" -stroke none -draw "circle 284,70 284,65")
        ;;
    hub)
        body=(-fill '#eef1f4' -stroke "$ink" -strokewidth 4 -draw "roundrectangle 14,52 306,172 14,14"
              -strokewidth 2 -fill '#c9d0d8' -draw "rectangle 40,146 70,158" -draw "rectangle 84,146 114,158"
              -draw "rectangle 128,146 158,158" -draw "rectangle 172,146 202,158"
              -fill "$blue" -stroke none -draw "circle 284,70 284,65")
        ;;
    camera)
        body=(-fill '#c9d0d8' -stroke "$ink" -strokewidth 4 -draw "rectangle 140,148 180,176"
              -draw "rectangle 100,176 220,184"
              -fill '#eef1f4' -draw "roundrectangle 40,34 280,150 24,24"
              -fill "$ink" -draw "circle 160,66 160,48" -fill '#5d7a9a' -stroke none -draw "circle 160,66 160,56")
        ;;
    esac
    local y=+18
    [ "$kind" = camera ] && y=+20
    convert -size 320x200 xc:none "${body[@]}" -stroke none -fill "$ink" -font "$bold" -pointsize 30 \
        -gravity center -annotate "+0$y" "$name" -fill '#7a8593' -font "$regular" -pointsize 13 \
        -gravity north -annotate +0+12 "QUORVEX" \
        -define png:exclude-chunk=date,time,tEXt,zTXt,iTXt +set date:create +set date:modify \
        "PNG32:$images/$file"
}

product HALBEX.png HALBEX box
product BRIMOLT.png BRIMOLT box
product FENDRAL.png FENDRAL box
product JOLTAVER.png JOLTAVER box
product GORVANTE.png GORVANTE box
product KOVRIN.png KOVRIN box
product LUMBRA.png LUMBRA box
product MORGALT.png MORGALT box
product NIVRAK.png NIVRAK box
product PRAVON.png PRAVON box
product TORVELD.png TORVELD box
product URMSTADE.png URMSTADE box
product sanvelo.png MARVOLDHUB hub
product castrun.png CASTRUN box
product castrun-new-enclosure.png CASTRUN box2
product veldrak.png VELDRAK box
product delmora.png DELMORA box
product SOLVEK.png SOLVEK hub
product razel.png RAZEL camera
product oskelt.png OSKELT camera
