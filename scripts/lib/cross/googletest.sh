# GoogleTest and GoogleMock from Debian's googletest package (/usr/src/googletest).
cmake -S /usr/src/googletest -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$CROSS_PREFIX" \
  -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
cmake --build build -j "$CROSS_JOBS"
cmake --install build
