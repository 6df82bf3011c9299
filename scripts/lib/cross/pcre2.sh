# PCRE2 10.42 from Debian's source package: the 8-bit library with Unicode support, static (the
# security update's tarball is not always on the mirror, so the release version is pinned). Users
# of the static library define PCRE2_STATIC.
src=$(cross_apt_source pcre2=10.42-1)
cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" \
  -DCMAKE_INSTALL_PREFIX="$CROSS_PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_UNICODE=ON \
  -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
  -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
cmake --build build -j "$CROSS_JOBS"
cmake --install build
