# bzip2 1.0.8 from Debian's source package, the library only, static (libarchive reads .tar.bz2
# with it). Its Makefile builds the command-line tools as well; one compiler call is all it needs.
src=$(cross_apt_source bzip2=1.0.8-5)
cd "$src"
x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c blocksort.c huffman.c crctable.c randtable.c \
  compress.c decompress.c bzlib.c
mkdir -p "$CROSS_PREFIX/include" "$CROSS_PREFIX/lib"
x86_64-w64-mingw32-gcc-ar-posix rcs "$CROSS_PREFIX/lib/libbz2.a" ./*.o
cp bzlib.h "$CROSS_PREFIX/include/"
