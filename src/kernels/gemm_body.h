// The blocking and packing of the float64 matrix product, shared by its
// processor variants. The including file defines MR and NR (the register
// tile) and micro(kc, a, b, c, ldc, fresh), which loads the MR×NR tile of c
// (or, fresh, starts it at +0), adds a[k*MR+r] × b[k*NR+t] over
// k = 0 .. kc-1 with fused multiply-adds, and stores it back.
// (No include guard: included once per variant, inside its namespace.)

constexpr size_t KC = 256;
constexpr size_t MC = 120;   // a multiple of every MR
constexpr size_t NC = 1536;  // a multiple of every NR

// y's rows are read in order, each cut into its slivers: a sliver's kc rows
// lie a row of y apart, each on another page, and read sliver by sliver they
// missed the address cache at every row.
inline void pack_y(const double* y, size_t R, size_t k0, size_t kc, size_t j0, size_t nc, double* bp) {
  const size_t full = nc / NR, rest = nc - full * NR;
  for (size_t k = 0; k < kc; ++k) {
    const double* src = y + (k0 + k) * R + j0;
    double* d = bp + k * NR;
    for (size_t s = 0; s < full; ++s, src += NR, d += kc * NR) {
      // A copy of fixed length, which the compiler makes a few vector moves
      // (a variable-length one became a string move whose start-up cost as
      // much as the copy).
      for (size_t t = 0; t < NR; ++t) d[t] = src[t];
    }
    if (rest) {
      size_t t = 0;
      for (; t < rest; ++t) d[t] = src[t];
      for (; t < NR; ++t) d[t] = 0;
    }
  }
}

inline void pack_x(const double* x, size_t K, size_t i0, size_t mc, size_t k0, size_t kc, double* ap) {
  for (size_t ip = 0; ip < mc; ip += MR) {
    const size_t h = mc - ip < MR ? mc - ip : MR;
    if (h == MR) {
      // A whole sliver: MR rows read side by side, each in order.
      const double* rows[MR];
      for (size_t t = 0; t < MR; ++t) rows[t] = x + (i0 + ip + t) * K + k0;
      for (size_t k = 0; k < kc; ++k, ap += MR)
        for (size_t t = 0; t < MR; ++t) ap[t] = rows[t][k];
      continue;
    }
    for (size_t k = 0; k < kc; ++k) {
      size_t t = 0;
      for (; t < h; ++t) ap[t] = x[(i0 + ip + t) * K + k0 + k];
      for (; t < MR; ++t) ap[t] = 0;
      ap += MR;
    }
  }
}

// A packing buffer on whole cache lines: a register's load of the packed
// panels then never straddles two lines.
struct PackBuffer {
  static constexpr std::align_val_t kLine{64};
  double* p;
  explicit PackBuffer(size_t n) : p(static_cast<double*>(::operator new(n * sizeof(double), kLine))) {}
  ~PackBuffer() { ::operator delete(p, kLine); }
  PackBuffer(const PackBuffer&) = delete;
  PackBuffer& operator=(const PackBuffer&) = delete;
  double* data() const { return p; }
};

// The lines of z a tile's rows lie on, asked for before the tile is
// needed: a tile of z read back for the next k-block has long left the
// caches, and its loads would stall the tile's first multiply-adds.
inline void prefetch_tile(const double* c, size_t ldc) {
  constexpr size_t kLineItems = 8;
  for (size_t r = 0; r < MR; ++r) {
    for (size_t t = 0; t < NR; t += kLineItems) __builtin_prefetch(c + r * ldc + t, 1);
    __builtin_prefetch(c + r * ldc + NR - 1, 1);
  }
}

// z = x × y: the first k-block starts each tile at +0 (so z need not be
// cleared first), the later ones add to it.
inline void gemm_blocked(size_t L, size_t K, size_t R, const double* x, const double* y, double* z) {
  PackBuffer bbuf(KC * NC), abuf(MC * KC);
  alignas(64) double tile[MR * NR];
  for (size_t j0 = 0; j0 < R; j0 += NC) {
    const size_t nc = R - j0 < NC ? R - j0 : NC;
    for (size_t k0 = 0; k0 < K; k0 += KC) {
      const size_t kc = K - k0 < KC ? K - k0 : KC;
      const bool fresh = k0 == 0;
      pack_y(y, R, k0, kc, j0, nc, bbuf.data());
      for (size_t i0 = 0; i0 < L; i0 += MC) {
        const size_t mc = L - i0 < MC ? L - i0 : MC;
        pack_x(x, K, i0, mc, k0, kc, abuf.data());
        for (size_t jp = 0; jp < nc; jp += NR) {
          const double* bp = bbuf.data() + (jp / NR) * kc * NR;
          const size_t w = nc - jp < NR ? nc - jp : NR;
          for (size_t ip = 0; ip < mc; ip += MR) {
            const double* ap = abuf.data() + (ip / MR) * kc * MR;
            const size_t h = mc - ip < MR ? mc - ip : MR;
            double* c = z + (i0 + ip) * R + j0 + jp;
            if (!fresh && ip + 2 * MR <= mc) prefetch_tile(c + MR * R, R);
            if (h == MR && w == NR) {
              micro(kc, ap, bp, c, R, fresh);
              continue;
            }
            // An edge tile runs on a full copy.
            for (size_t r = 0; r < MR; ++r)
              for (size_t t = 0; t < NR; ++t) tile[r * NR + t] = !fresh && r < h && t < w ? c[r * R + t] : 0;
            micro(kc, ap, bp, tile, NR, false);
            for (size_t r = 0; r < h; ++r)
              for (size_t t = 0; t < w; ++t) c[r * R + t] = tile[r * NR + t];
          }
        }
      }
    }
  }
}
