# SQLite 3.40 from Debian's source package. The package's own cross build runs a generated helper
# without ".exe" and fails, so the amalgamation sqlite3.c is made on the host (with the host's
# compiler and tclsh) and compiled with one mingw call. The history's search index is FTS5 with the
# trigram tokenizer; nothing loads extensions.
src=$(cross_apt_source sqlite3=3.40.1-2+deb12u2)
mkdir host && cd host
"$src/configure" --disable-tcl --disable-readline >/dev/null
make sqlite3.c
x86_64-w64-mingw32-gcc-posix -O2 -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 \
  -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_WIN32_MALLOC
mkdir -p "$CROSS_PREFIX/include" "$CROSS_PREFIX/lib"
x86_64-w64-mingw32-gcc-ar-posix rcs "$CROSS_PREFIX/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h sqlite3ext.h "$CROSS_PREFIX/include/"
