#!/usr/bin/env bash
# Builds a Release lockwren and assembles the folder that is carried around:
#
#   dist/Lockwren/lockwren            the program, RUNPATH $ORIGIN/lib
#   dist/Lockwren/lockwren-cli        its command-line companion, the same RUNPATH
#   dist/Lockwren/qt.conf             sends Qt to the plugins below, never the system's
#   dist/Lockwren/lib/                the shared libraries a plain desktop may lack
#   dist/Lockwren/plugins/            the Qt plugins, RUNPATH back to lib/
#   dist/Lockwren/assets/             the icon, looked up beside the program
#   dist/Lockwren/man/man1/           lockwren(1) and lockwren-cli(1), for man -M
#   dist/Lockwren/completions/        lockwren-cli's completion for bash, zsh, fish
#
# and dist/Lockwren-<version>-linux-x86_64.tar.gz of that folder.
#
# Usage: packaging/make_bundle.sh [--exe PATH] [--dist DIR]
#   --exe PATH  assemble around an already-built lockwren (its assets/ beside it,
#               lockwren-cli and man/ beside it too) instead of building them
#               in build-release/
#   --dist DIR  where the folder and the archive go (default: dist/)
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
dist_dir="$src_dir/dist"
exe_in=""
while [ $# -gt 0 ]; do
    case "$1" in
        --exe) exe_in=$(realpath "$2"); shift 2 ;;
        --dist) mkdir -p "$2"; dist_dir=$(cd "$2" && pwd); shift 2 ;;
        *) echo "usage: $0 [--exe PATH] [--dist DIR]" >&2; exit 2 ;;
    esac
done

for tool in readelf ldd patchelf strip tar scdoc; do
    command -v "$tool" >/dev/null || { echo "make_bundle: $tool is missing" >&2; exit 1; }
done

version=$(sed -n 's/^project(Lockwren VERSION \([0-9.]*\).*/\1/p' "$src_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "make_bundle: no project VERSION in CMakeLists.txt" >&2; exit 1; }

if [ -z "$exe_in" ]; then
    build_dir="$src_dir/build-release"
    cmake -S "$src_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLOCKWREN_TESTS=OFF -DLOCKWREN_BENCH=OFF
    cmake --build "$build_dir" --target lockwren lockwren-cli man_pages
    exe_in="$build_dir/lockwren"
fi
[ -x "$exe_in" ] || { echo "make_bundle: no program at $exe_in" >&2; exit 1; }
cli_in="$(dirname "$exe_in")/lockwren-cli"
[ -x "$cli_in" ] || { echo "make_bundle: no lockwren-cli beside $exe_in" >&2; exit 1; }

plugin_src=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || true)
[ -d "$plugin_src" ] || plugin_src=/usr/lib/x86_64-linux-gnu/qt6/plugins

# The Qt plugins the program can use. X11 and Wayland both, since the desktop
# decides; GL integrations because Qt probes them even for plain widgets; the
# input contexts keep dead keys and input methods working; the Wayland
# decoration draws a title bar on compositors that leave that to the client.
# No platform theme: the GTK one would drag GTK in, and Qt's own style is fine.
plugins=(
    platforms/libqxcb.so
    platforms/libqwayland-generic.so
    platforms/libqwayland-egl.so
    xcbglintegrations/libqxcb-glx-integration.so
    xcbglintegrations/libqxcb-egl-integration.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    platforminputcontexts/libibusplatforminputcontextplugin.so
    imageformats/libqico.so
    wayland-shell-integration/libxdg-shell.so
    wayland-decoration-client/libbradient.so
    wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
)

# Libraries left to the system. Everything else the program or its plugins
# pull in is carried in lib/. tests/bundle/test_bundle_minimal_root.sh runs the
# folder on a bare Debian 12 root plus exactly the desktop packages it lists,
# which is what this list has to agree with.
is_system_lib() {
    case "$1" in
        # glibc: tied to the kernel interface and to ld.so, never carried.
        ld-linux-x86-64.so.2 | libc.so.6 | libm.so.6 | libmvec.so.1 | libpthread.so.0 | \
        libdl.so.2 | librt.so.1 | libresolv.so.2 | libutil.so.1 | libanl.so.1 | \
        libnsl.so.1 | libthread_db.so.1 | libBrokenLocale.so.1 | libnss_*) return 0 ;;
        # The compiler runtime: the system's GL drivers load it too, and an
        # older copy of ours would shadow the newer one they need.
        libstdc++.so.6 | libgcc_s.so.1) return 0 ;;
        # Part of every Debian installation (debootstrap minbase).
        libz.so.1 | libzstd.so.1 | liblzma.so.5 | liblz4.so.1 | libbz2.so.1.0 | \
        libsystemd.so.0 | libcap.so.2 | libgcrypt.so.20 | libgpg-error.so.0 | \
        libpcre2-8.so.0 | libmd.so.0 | libselinux.so.1 | libudev.so.1 | libffi.so.8 | \
        libuuid.so.1) return 0 ;;
        # The display connection and the GL dispatch: they go with the machine's
        # X server, compositor and graphics drivers.
        libX11.so.6 | libX11-xcb.so.1 | libxcb.so.1 | libXau.so.6 | libXdmcp.so.6 | libbsd.so.0 | \
        libGL.so.1 | libEGL.so.1 | libGLX.so.0 | libOpenGL.so.0 | libGLdispatch.so.0 | \
        libwayland-client.so.0 | libwayland-cursor.so.0 | libwayland-egl.so.1 | \
        libxkbcommon.so.0) return 0 ;;
        # Fonts and text shaping: the system's fontconfig must read the system's
        # font configuration, and every desktop toolkit needs the rest.
        libfontconfig.so.1 | libfreetype.so.6 | libexpat.so.1 | libpng16.so.16 | \
        libbrotlidec.so.1 | libbrotlicommon.so.1 | libharfbuzz.so.0 | libgraphite2.so.3) return 0 ;;
        # The session's event loop and message bus libraries.
        libglib-2.0.so.0 | libdbus-1.so.3) return 0 ;;
    esac
    return 1
}

out="$dist_dir/Lockwren"
# Someone may have been using this folder already: its vault is kept.
"$src_dir/packaging/keep_vaults.sh" "$out"
rm -rf "$out"
mkdir -p "$out/lib" "$out/plugins" "$out/assets" "$out/man/man1" "$out/completions"

# Sonames are resolved as the build machine resolves them for the file that
# needs them; only what we carry is followed further, since a system library's
# own dependencies are the system's business.
declare -A resolved=() carried=()
queue=()

needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

visit() {  # visit FILE: queue every carried library FILE needs
    local file=$1 soname path
    while read -r soname path; do
        [ -n "$soname" ] && resolved[$soname]=$path
    done < <(ldd "$file" | awk '$2 == "=>" { print $1, $3 }')
    for soname in $(needed_of "$file"); do
        is_system_lib "$soname" && continue
        [ -n "${carried[$soname]:-}" ] && continue
        path=${resolved[$soname]:-}
        if [ -z "$path" ] || [ "$path" = "not" ]; then
            echo "make_bundle: $file needs $soname, which is not found here" >&2
            exit 1
        fi
        carried[$soname]=$path
        queue+=("$soname")
    done
}

for program in "$exe_in" "$cli_in"; do
    name=$(basename "$program")
    install -m 0755 "$program" "$out/$name"
    strip --strip-all "$out/$name"
    patchelf --set-rpath '$ORIGIN/lib' "$out/$name"
    visit "$program"
done

for plugin in "${plugins[@]}"; do
    [ -f "$plugin_src/$plugin" ] || { echo "make_bundle: no Qt plugin $plugin_src/$plugin" \
        "(qt6-base-dev and qt6-wayland provide them)" >&2; exit 1; }
    mkdir -p "$out/plugins/$(dirname "$plugin")"
    install -m 0644 "$plugin_src/$plugin" "$out/plugins/$plugin"
    patchelf --set-rpath '$ORIGIN/../../lib' "$out/plugins/$plugin"
    visit "$plugin_src/$plugin"
done

i=0
while [ $i -lt ${#queue[@]} ]; do
    soname=${queue[$i]}
    i=$((i + 1))
    # Named by soname, the name the loader asks for; the file itself, not a link.
    install -m 0644 "$(realpath "${carried[$soname]}")" "$out/lib/$soname"
    # Our libraries find each other: RUNPATH covers only a file's own needs.
    patchelf --set-rpath '$ORIGIN' "$out/lib/$soname"
    visit "${carried[$soname]}"
done

# Relative paths in qt.conf are taken from the directory of the program.
printf '[Paths]\nPrefix=.\nPlugins=plugins\n' > "$out/qt.conf"

exe_dir=$(dirname "$exe_in")
if [ -d "$exe_dir/assets" ]; then
    cp -a "$exe_dir/assets/." "$out/assets/"
else
    cp -a "$src_dir/assets/icon.png" "$out/assets/"
fi

# The build's pages where it made them; else made here, by the same tool from
# the same sources, for a program built with only its own targets.
for page in lockwren lockwren-cli; do
    if [ -f "$exe_dir/man/man1/$page.1" ]; then
        install -m 0644 "$exe_dir/man/man1/$page.1" "$out/man/man1/$page.1"
    else
        scdoc <"$src_dir/docs/man/$page.1.scd" >"$out/man/man1/$page.1"
    fi
done
install -m 0644 "$src_dir"/completions/* "$out/completions/"

cat > "$out/README.txt" <<EOF
Lockwren $version

Start ./lockwren. The vault, vault.lkwr, is kept in this folder beside the
program: carry the whole folder, and the vault goes with it.

./lockwren-cli works on the same vault from a shell or a script: import from
another password manager, export, change the master password, list, show, add,
edit and delete entries. ./lockwren-cli --help lists its commands.

man -M man lockwren-cli (and man -M man lockwren) show the manual pages.
completions/ holds the completion of lockwren-cli for bash, zsh and fish.

lib/ and plugins/ hold the Qt 6 libraries and what they need, so nothing has to
be installed. The system provides glibc, the X11 or Wayland client libraries,
OpenGL/EGL, fontconfig and the fonts.
EOF

archive="$dist_dir/Lockwren-$version-linux-x86_64.tar.gz"
tar -C "$dist_dir" --owner=0 --group=0 -czf "$archive" Lockwren

echo "Carried libraries (${#queue[@]}):"
printf '  %s\n' "${queue[@]}" | sort
echo "Bundle: $out ($(du -sh "$out" | cut -f1))"
echo "Archive: $archive ($(du -h "$archive" | cut -f1))"
