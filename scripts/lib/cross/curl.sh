# libcurl 7.88 from Debian's source package, static, HTTP and HTTPS only, TLS through Windows'
# Schannel (no OpenSSL), gzip bodies through Debian's mingw zlib (libz-mingw-w64-dev). With the
# Unicode API on, file names such as a CA file are taken as UTF-8. Users of the static library
# define CURL_STATICLIB and link ws2_32, crypt32, secur32, bcrypt, advapi32 and zlib.
src=$(cross_apt_source curl=7.88.1-10+deb12u15)
zlib=/usr/x86_64-w64-mingw32
cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" \
  -DCMAKE_INSTALL_PREFIX="$CROSS_PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_GSSAPI=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DENABLE_MANUAL=OFF -DENABLE_UNICODE=ON \
  -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$zlib/include" -DZLIB_LIBRARY="$zlib/lib/libz.a"
cmake --build build -j "$CROSS_JOBS"
cmake --install build
