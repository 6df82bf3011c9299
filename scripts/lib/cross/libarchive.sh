# libarchive 3.6 from Debian's source package, static, reading .tar.bz2 (bzip2 from its own recipe)
# and gzip (Debian's mingw zlib); no OpenSSL, no other compressors, no command-line tools. Users of
# the static library define LIBARCHIVE_STATIC and link bz2, z and bcrypt.
# needs: bzip2
src=$(cross_apt_source libarchive=3.6.2-1+deb12u4)
zlib=/usr/x86_64-w64-mingw32
cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" \
  -DCMAKE_INSTALL_PREFIX="$CROSS_PREFIX" -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
  -DENABLE_CAT=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF \
  -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF \
  -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
  -DENABLE_CNG=ON -DENABLE_BZip2=ON -DENABLE_ZLIB=ON \
  -DBZIP2_INCLUDE_DIR="$CROSS_PREFIX_BZIP2/include" -DBZIP2_LIBRARIES="$CROSS_PREFIX_BZIP2/lib/libbz2.a" \
  -DZLIB_INCLUDE_DIR="$zlib/include" -DZLIB_LIBRARY="$zlib/lib/libz.a"
cmake --build build -j "$CROSS_JOBS" --target archive_static
mkdir -p "$CROSS_PREFIX/include" "$CROSS_PREFIX/lib"
cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$CROSS_PREFIX/include/"
cp build/libarchive/libarchive_static.a "$CROSS_PREFIX/lib/libarchive.a"
