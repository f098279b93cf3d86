# The one build description of ivc, read by every way of building it: CMake
# (cmake/ivc_build.cmake, for Linux, Octave, MATLAB and the Windows builds),
# the Octave package's Makefile (which includes it), octave/build_ivc.m and the
# top-level Makefile. Only `NAME := words` lines (continued with a backslash)
# and comment lines, so that every reader parses it alike. Paths are relative
# to the top of the tree.

# The core: the coders and their model, nothing of the host.
IVC_CORE_SOURCES := model/build_cf.cpp model/build_cf_tiled.cpp model/indexed_tables.cpp model/tile_workers.cpp \
  encoder/interval_encoder.cpp decoder/interval_decoder.cpp

# What the modules share in binding the core to the host.
IVC_BINDING_SOURCES := mex/host_binding.cpp mex/encoder_gateway.cpp mex/decoder_gateway.cpp \
  mex/stream_binding.cpp mex/stream_encoder_gateway.cpp mex/stream_decoder_gateway.cpp

# The modules: the five, then those that code a stream in pieces.
IVC_MODULES := ivc_encode_term ivc_encode_open ivc_decode_term ivc_decode_open ivc_decode
IVC_STREAM_MODULES := ivc_encode_next ivc_encode_finish ivc_decode_next

# The modules that work beside the coders, and the gateways they add to the
# binding: bit packing and code lengths.
IVC_TOOL_SOURCES := mex/bit_packing_gateway.cpp mex/cost_gateway.cpp
IVC_TOOL_MODULES := ivc_pack_bits ivc_unpack_bits ivc_cost

# Module m is mex/m.cpp compiled with no definitions of its own, unless
# IVC_ENTRY_m names another entry file or IVC_DEFINES_m gives definitions:
# ivc_decode is ivc_decode_open built for the host's older array interface,
# whose matrix constructor is mxCreateDoubleMatrix.
IVC_ENTRY_ivc_decode := ivc_decode_open
IVC_DEFINES_ivc_decode := IVC_LEGACY_ARRAY_API

# Octave has one matrix constructor for both array interfaces.
IVC_OCTAVE_DEFINES := mxCreateDoubleMatrix_700=mxCreateDoubleMatrix

# Encoder and decoder must round every step of the scaling alike: C++17, no
# contraction into fused multiply-adds, never fast-math (GCC and clang; the
# MSVC flags for MATLAB's mex on Windows). On 32-bit x86 the x87 unit rounds
# differently from IEEE double and breaks the tables: SSE2 arithmetic there.
IVC_CXX_STANDARD := 17
IVC_FP_FLAGS := -ffp-contract=off -fno-fast-math
IVC_FP_FLAGS_X86_32 := -msse2 -mfpmath=sse
IVC_MSVC_FLAGS := /std:c++17 /fp:precise

# A module exports only mexFunction, so nothing can interpose on the core's
# functions: GCC and clang may then inline them and call them directly under
# -fPIC (a few per cent on the coding chain; the output is the same).
IVC_CODE_FLAGS := -fno-semantic-interposition

# The builds that start from a host's own flags (mkoctfile's -g -O2, mex's
# CXXOPTIMFLAGS) add -O3 after them, as CMake's Release builds have it: the
# tile build's plain implementation (CPUs without AVX2) relies on the
# vectoriser, at -O2 measured 20 % slower at K = 16 and 256 and 2.8 times
# slower at K = 4096. The output is the same: no flag here reorders arithmetic.
IVC_HOST_OPTIMISE_FLAGS := -O3

# A module exports mexFunction and nothing else. The version script says so to
# an ELF linker; the Windows builds make their .def file from its global list.
IVC_EXPORT_MAP := mex/mexFunction.map
