# FFTW 3.3.10 from Debian's source package, single precision (libfftw3f), static, with the SSE/SSE2
# codelets that every x86-64 processor runs; no threads (the program plans one transform at a time).
# Its CMake file finds no aligned malloc in mingw, so FFTW brings its own.
src=$(cross_apt_source fftw3=3.3.10-1)
cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" \
  -DCMAKE_INSTALL_PREFIX="$CROSS_PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DENABLE_FLOAT=ON \
  -DENABLE_SSE=ON -DENABLE_SSE2=ON -DENABLE_AVX=OFF -DENABLE_AVX2=OFF -DENABLE_THREADS=OFF \
  -DENABLE_OPENMP=OFF -DDISABLE_FORTRAN=ON -DCMAKE_C_FLAGS=-DWITH_OUR_MALLOC
cmake --build build -j "$CROSS_JOBS"
cmake --install build
