# Qt 6.4.2 (qtbase only) from Debian's source package: shared, Release, Gui and Widgets with the
# Windows platform plugin and styles. A Qt cross build needs host tools of exactly the same version,
# which Debian's qt6-base-dev-tools provides. Debian's tarball lacks the tablet sources, hence
# tabletevent off; everything the program does not use is off to keep the build under an hour.
src=$(cross_apt_source qt6-base=6.4.2+dfsg-10)
cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$CROSS_PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_icu=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF -DFEATURE_opengles2=OFF \
  -DFEATURE_sql_sqlite=OFF -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF
cmake --build build -j "$CROSS_JOBS"
cmake --install build
