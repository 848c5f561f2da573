# The two commands of the README: `make run` and `make test`. Both install what
# is missing on a Debian 12 machine, configure and build first.
BUILD_DIR ?= build
PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev libargon2-dev libssl-dev \
	nlohmann-json3-dev libicu-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool xclip \
	x11-utils argon2 python3 libgl-dev fonts-dejavu-core dbus at-spi2-core python3-pyatspi \
	python3-xlib imagemagick gdb clang libfuzzer-14-dev libwayland-dev libxcb1-dev \
	qt6-base-private-dev
# The lock on the desktop's signals: logind and screen savers mocked on buses of
# the test's own.
PACKAGES += python3-dbusmock
# The clipboard journeys on Wayland: the compositors (GNOME's mutter and KDE
# Plasma's KWin among them), a terminal to take the focus under each, and
# clipboard and keyboard tools.
PACKAGES += qt6-wayland sway foot weston xwayland wl-clipboard wtype mutter kwin-wayland
# Two real Syncthing instances carry the vault between two folders in a test,
# which checks their sockets with `ss`.
PACKAGES += syncthing iproute2
# The stick's file systems through FUSE: FAT by fusefat, exFAT by exfat-fuse on
# a loop device, with the tools that make their images.
PACKAGES += fusefat exfat-fuse exfatprogs dosfstools fuse3
# Property tests of the rules that meet many orderings.
PACKAGES += librapidcheck-dev
# The manual pages are built from their scdoc sources; the tests load the
# command line's completion into zsh and fish, as into bash, and render the
# pages with man.
PACKAGES += scdoc zsh fish man-db
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test bench clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing \
	  || { $(SUDO) apt-get update && \
	       $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }; \
	fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/lockwren

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 900 -j2

# Benchmarks, each with the reference it is compared against in the same run.
# KeePassXC's command line, and pykeepass to write its database, are the
# second reference of the whole unlock.
bench: PACKAGES += keepassxc python3-pykeepass
bench: build
	bench/report_kdf.sh --all $(BUILD_DIR)/bench/lockwren_bench
	$(BUILD_DIR)/bench/lockwren_bench \
	  --benchmark_filter='-DeriveKey|Unlock_|Payload|CheapKdf|EntriesCost|Save_KdfPaired|UnlockToList'
	tests/with_xvfb.sh $(BUILD_DIR)/bench/lockwren_bench --benchmark_filter='UnlockToList'
	tests/with_xvfb.sh /usr/bin/python3 bench/startup.py $(BUILD_DIR)/lockwren \
	  $(BUILD_DIR)/bench/startup_reference 15

# A vault made with `make run` lives in the build folder; it is moved to the
# top of the repository before the folder goes.
clean:
	packaging/keep_vaults.sh $(BUILD_DIR)
	rm -rf $(BUILD_DIR)

# The portable folder: patchelf and the Wayland plugins to make it; debootstrap,
# ImageMagick and weston for the test that runs it on a bare Debian root.
BUNDLE_PACKAGES := patchelf qt6-wayland debootstrap imagemagick weston
PACKAGES += $(BUNDLE_PACKAGES)
.PHONY: bundle bundle-proof screenshots

# dist/Lockwren/ (the program with the libraries and Qt plugins it needs) and
# dist/Lockwren-<version>-linux-x86_64.tar.gz, from a Release build.
bundle: deps
	packaging/make_bundle.sh

# That folder run on a bare Debian 12 root that has only a desktop's libraries.
# `make test` runs the same proof around its own build of the program.
bundle-proof: bundle
	tests/bundle/test_bundle_minimal_root.sh --build-dir $(BUILD_DIR) --bundle dist/Lockwren

# The README's pictures, docs/screenshots/*.png, taken with a window manager
# so that windows and dialogs have their frames and title bars.
SCREENSHOT_PACKAGES := openbox
PACKAGES += $(SCREENSHOT_PACKAGES)

screenshots: build
	packaging/screenshots.sh $(BUILD_DIR)/lockwren
