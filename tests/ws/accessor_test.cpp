// The element accessor: conversions with their errors, prototypes, scalar
// extension, positioning, the writing side, bulk routines, and accessors
// that keep reading while blocks move.
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "ws/decimal.h"
#include "support/ws_fixture.h"
#include "ws/accessor.h"
#include "ws/bulkcopy.h"
#include "ws/constants.h"

namespace tv::test {
namespace {

// Opens accessors on small arrays and checks what each conversion delivers or which error it
// raises, then does the same for writing, bulk copies and compaction. AccessorTest gives the tests
// four rooted slots and one reading accessor. BulkTest adds a writing accessor, whose result goes
// to slot 3. The usual path is to root an array, open the accessor on that slot with a wanted
// kind, and look at the value in its record. Setting a root hands over the pocket's reference. An
// allocation may move blocks, so pockets are fetched again through their slots.
class AccessorTest : public WsTest {
 protected:
  // A vector of type t from raw elements (Boolean: given as bytes 0/1).
  template <class V>
  Ref vec(uint32_t t, std::vector<V> v) {
    Ref p = pocket_alloc(t, 1, static_cast<uint32_t>(v.size()));
    // Settled at compile time because Dec128 elements cannot be tested as a condition in the
    // packing loop.
    if constexpr (std::is_arithmetic_v<V>) {
      if (t == ET_BOOLEAN) {
        // The loop below only sets bits, so the packed bytes must start at zero.
        std::memset(at<char>(pocket_data(p)), 0, (v.size() + 7) / 8);
      // Element 0 is the top bit of the first byte. Element 13 goes to byte 1 with mask 0x80 >> 5
      // = 0x04.
      for (size_t i = 0; i < v.size(); ++i)
          if (v[i]) at<uint8_t>(pocket_data(p))[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return p;
      }
    }
    // A raw copy without conversion: V must have the memory layout of type t. Complex elements are
    // given as pairs of doubles.
    std::memcpy(at<char>(pocket_data(p)), v.data(), sizeof(V) * v.size());
    return p;
  }
  // Read element i of the value in slot as kind; returns the error number
  // (0 when it reads) and leaves the value in acc.
  // An accessor is registered on one slot at a time: compaction moves its
  // cursor with the pocket of every slot that names it.
  void unregister(Ref acc) {
    // Covers the four root slots only; an accessor on a system slot has to be dealt with by the
    // test itself.
    for (uint32_t k = 0; k < 4; ++k)
      if (slot_accessor(roots_->slot(k)) == acc) slot_accessor(roots_->slot(k)) = 0;
  }
  // A value of one element is converted by the open itself and a longer one by the seek, so both
  // calls run inside error_of. For a single element i is ignored.
  int read(Ref slot, int32_t kind, uint32_t i = 0) {
    unregister(A());
    return error_of([&] {
      acc_open_want(A(), slot, kind);
      if (a()->count > 1) acc_seek(A(), i, 0);
    });
  }
  void SetUp() override {
    WsTest::SetUp();
    // The roots and the accessor need a running workspace, so they are made after the base set-up
    // and dropped, in reverse order, before the base tear-down.
    roots_.emplace(4);
    acc_.emplace();
  }
  void TearDown() override {
    acc_.reset();
    roots_.reset();
    WsTest::TearDown();
  }
  Ref A() { return acc_->ref(); }
  AccessorRec* a() { return acc_rec(A()); }
  std::optional<LocalRoots> roots_;
  std::optional<LocalAccessor> acc_;
  Ref s0() { return roots_->slot(0); }
};

TEST_F(AccessorTest, FloatsWantedAsIntegers) {
  // A tiny relative error is forgiven and a real fraction is not. The limits are exact: 2147483648
  // is one too many, while its negative is still INT32_MIN.
  struct Case {
    double x;
    int en;
    int32_t v;
  } cases[] = {
      {3.000000000000001, 0, 3},  {3 * (1 - 1e-15), 0, 3}, {-2.9999999999999996, 0, -3},
      {2.5, EN_DOMAIN, 0},        {1e-15, 0, 0},           {-0.5, EN_DOMAIN, 0},
      {2147483648.0, EN_DOMAIN, 0}, {-2147483648.0, 0, INT32_MIN}, {2147483647.0, 0, INT32_MAX},
  };
  for (const Case& c : cases) {
    // The leading 0 makes the vector longer than one element, so the value is read through the
    // seek and not by the open.
    roots_->set(0, vec<double>(ET_FLOAT64, {0, c.x}));
    EXPECT_EQ(c.en, read(s0(), ET_INT32, 1)) << c.x;
    if (!c.en) {
      EXPECT_EQ(c.v, acc_int(a())) << c.x;
    }
  }
  // Narrow kinds add a range check after the truncation test.
  roots_->set(0, vec<double>(ET_FLOAT64, {0, 128}));
  // 128 is one above the int8 maximum of 127 but fits int16.
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT8, 1));
  EXPECT_EQ(0, read(s0(), ET_INT16, 1));
}

TEST_F(AccessorTest, FixedToleranceBoundsOfBooleans) {
  // The tolerance is absolute and equal around 0 and 1: a distance of 1e-14 passes, while 2e-14
  // from 0 and 1e-13 from 1 do not.
  struct Case {
    double x;
    int en;
    uint32_t v;
  } cases[] = {
      {1.00000000000001, 0, 1}, {0.99999999999999, 0, 1}, {1.0000000000001, EN_DOMAIN, 0},
      {0.9999999999999, EN_DOMAIN, 0}, {-1e-14, 0, 0},     {1e-14, 0, 0},
      {2e-14, EN_DOMAIN, 0},    {-1, EN_DOMAIN, 0},
  };
  for (const Case& c : cases) {
    roots_->set(0, vec<double>(ET_FLOAT64, {0, c.x}));
    EXPECT_EQ(c.en, read(s0(), ET_BOOLEAN, 1)) << c.x;
    if (!c.en) {
      EXPECT_EQ(c.v, a()->value[0]) << c.x;
    }
  }
  roots_->set(0, vec<int32_t>(ET_INT32, {1, 2}));
  EXPECT_EQ(0, read(s0(), ET_BOOLEAN, 0));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_BOOLEAN, 1));
}

TEST_F(AccessorTest, CheckedIntegerKinds) {
  // The kinds differ in range and in error. ACC_INDEX and ACC_NATURAL take 0 to 4294967295, but a
  // value out of range is an INDEX error for the first and a DOMAIN error for the second.
  // ACC_INT_BOUNDED allows the same magnitude with either sign. A fraction wanted as an index
  // gives DOMAIN from float64 but INDEX from decimal.
  struct Case {
    uint32_t type;
    // A double holds each of these values exactly, even 4294967296, so the casts below lose
    // nothing.
    double x;  // stored as the type
    int32_t kind;
    int en;
    int64_t v;
  } cases[] = {
      {ET_FLOAT64, 4294967295.0, ACC_INDEX, 0, 4294967295ll},
      {ET_FLOAT64, -1, ACC_INDEX, EN_INDEX, 0},
      {ET_FLOAT64, 1.5, ACC_INDEX, EN_DOMAIN, 0},
      {ET_FLOAT64, 4294967296.0, ACC_INDEX, EN_INDEX, 0},
      {ET_FLOAT64, -1, ACC_NATURAL, EN_DOMAIN, 0},
      {ET_FLOAT64, 1.5, ACC_NATURAL, EN_DOMAIN, 0},
      {ET_FLOAT64, 7 * (1 + 1e-15), ACC_NATURAL, 0, 7},
      {ET_FLOAT64, -4294967295.0, ACC_INT_BOUNDED, 0, -4294967295ll},
      {ET_FLOAT64, 4294967296.0, ACC_INT_BOUNDED, EN_DOMAIN, 0},
      {ET_INT32, -3, ACC_INDEX, EN_INDEX, 0},
      {ET_INT32, -3, ACC_NATURAL, EN_DOMAIN, 0},
      {ET_INT32, -3, ACC_INT_BOUNDED, 0, -3},
      {ET_INT16, 300, ACC_INDEX, 0, 300},
      {ET_DECF_DPD, 1.5, ACC_INDEX, EN_INDEX, 0},
      {ET_DECF_DPD, 1.5, ACC_NATURAL, EN_DOMAIN, 0},
      {ET_DECF_DPD, 4294967295.0, ACC_INDEX, 0, 4294967295ll},
      {ET_DECF_DPD, -4294967296.0, ACC_INT_BOUNDED, EN_DOMAIN, 0},
      {ET_DECF_DPD, -4294967295.0, ACC_INT_BOUNDED, 0, -4294967295ll},
      {ET_INT64, 4294967295.0, ACC_INDEX, 0, 4294967295ll},
      {ET_INT64, 4294967296.0, ACC_INDEX, EN_INDEX, 0},
      {ET_INT64, 5, ET_INT32, EN_NONCE, 0},
  };
  for (const Case& c : cases) {
    Ref p;
    switch (c.type) {
      case ET_FLOAT64: p = vec<double>(ET_FLOAT64, {0, c.x}); break;
      case ET_INT32: p = vec<int32_t>(ET_INT32, {0, static_cast<int32_t>(c.x)}); break;
      case ET_INT16: p = vec<int16_t>(ET_INT16, {0, static_cast<int16_t>(c.x)}); break;
      case ET_INT64: p = vec<int64_t>(ET_INT64, {0, static_cast<int64_t>(c.x)}); break;
      default: p = vec<Dec128>(ET_DECF_DPD, {dec_from_int32(0), dec_from_double(c.x)}); break;
    }
    roots_->set(0, p);
    EXPECT_EQ(c.en, read(s0(), c.kind, 1)) << c.type << " " << c.x << " kind " << c.kind;
    if (c.en) continue;
    // A bounded integer such as -4294967295 fits no 32-bit word and is fetched as 64 bits; the
    // other kinds leave an unsigned word in value[0].
    if (c.kind == ACC_INT_BOUNDED) EXPECT_EQ(c.v, acc_int64(a())) << c.x;
    else EXPECT_EQ(static_cast<uint32_t>(c.v), a()->value[0]) << c.x;
  }
}

TEST_F(AccessorTest, ComplexAndDecimalSources) {
  // Element 1 is the second pair, 3 with imaginary part 1e-15, which is small enough to be
  // dropped; 0.001 in the next case is not.
  roots_->set(0, vec<double>(ET_CMPX, {0, 0, 3, 1e-15}));
  EXPECT_EQ(0, read(s0(), ET_INT32, 1));
  EXPECT_EQ(3, acc_int(a()));
  roots_->set(0, vec<double>(ET_CMPX, {0, 0, 3, 0.001}));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT32, 1));
  roots_->set(0, vec<double>(ET_CMPX, {0, 0, 1e300, 1e285}));  // relative test passes, range fails
  EXPECT_EQ(0, read(s0(), ET_FLOAT64, 1));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT32, 1));

  // The decimal lies 1e-14 above 2 and is accepted as the integer 2.
  roots_->set(0, vec<Dec128>(ET_DECF_DPD, {dec_from_int32(0), dec_from_string("2.00000000000001")}));
  EXPECT_EQ(0, read(s0(), ET_INT64, 1));
  EXPECT_EQ(2, acc_int64(a()));
  // Above the largest double, about 1.8e308, yet still readable as the decimal it is.
  roots_->set(0, vec<Dec128>(ET_DECF_DPD, {dec_from_int32(0), dec_from_string("2E308")}));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_FLOAT64, 1));
  EXPECT_EQ(0, read(s0(), ET_DECF_DPD, 1));
  // The int64 range ends near 9.22E18.
  roots_->set(0, vec<Dec128>(ET_DECF_DPD, {dec_from_int32(0), dec_from_string("1E19")}));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT64, 1));
  roots_->set(0, vec<double>(ET_FLOAT64, {0, 0.1}));
  EXPECT_EQ(0, read(s0(), ET_DECF_DPD, 1));
  Dec128 d;
  std::memcpy(&d, a()->value, 16);
  // The conversion yields the short decimal 0.1, not the long expansion of the nearest binary
  // fraction.
  EXPECT_EQ("0.1", dec_to_string(d));
}

TEST_F(AccessorTest, CharactersAndNumbersDoNotMix) {
  // Two refusals are told apart here: mixing characters with numbers is a DOMAIN error, while a
  // pair of types that has no conversion is a NONCE error.
  roots_->set(0, vec<uint8_t>(ET_WCHAR8, {'a', 'b'}));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT32, 1));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_FLOAT64, 1));
  EXPECT_EQ(EN_NONCE, read(s0(), ET_CHAR8, 1));
  EXPECT_EQ(0, read(s0(), ET_WCHAR32, 1));
  EXPECT_EQ('b', a()->value[0]);
  roots_->set(0, vec<uint8_t>(ET_CHAR8, {'a', 'b'}));
  EXPECT_EQ(EN_NONCE, read(s0(), ET_WCHAR8, 1));
  // 0x10000 is the first character beyond 16 bits, so the check depends on the element and not
  // only on the type.
  roots_->set(0, vec<uint32_t>(ET_WCHAR32, {0x41, 0x10000}));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_WCHAR16, 1));
  EXPECT_EQ(0, read(s0(), ET_WCHAR16, 0));
  roots_->set(0, vec<int32_t>(ET_INT32, {65, 66}));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_WCHAR32, 1));
  EXPECT_EQ(EN_NONCE, read(s0(), ET_RATS, 1));
}

TEST_F(AccessorTest, NestedItemsMustBeSimpleScalars) {
  // (1 2)(3)
  Ref n = pocket_alloc(ET_NESTED, 1, 2);
  roots_->set(0, n);
  roots_->set(1, vec<int8_t>(ET_INT8, {1, 2}));
  // Data of a vector starts at word 4, after its one shape word. take() passes the root's
  // reference on to the item, so the count needs no change.
  W(roots_->get(0), 4) = roots_->take(1);
  // The right side of an assignment is evaluated first, so the scalar is allocated before the
  // nested pocket is looked up and a move cannot leave a stale address.
  W(roots_->get(0), 5) = scalar_int(3);
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT32, 0));
  EXPECT_EQ(0, read(s0(), ET_INT32, 1));
  EXPECT_EQ(3, acc_int(a()));
  // A nested vector of simple scalars reads like a simple vector.
  pocket_release(W(roots_->get(0), 4));
  // The old item was released above, so its word may be overwritten without losing a reference.
  W(roots_->get(0), 4) = scalar_float(2.5);
  EXPECT_EQ(0, read(s0(), ET_FLOAT64, 0));
  EXPECT_EQ(2.5, acc_double(a()));
  EXPECT_EQ(EN_DOMAIN, read(s0(), ET_INT32, 0));
  EXPECT_EQ(0, read(s0(), ET_NESTED, 1));
  // Wanted as nested, the item itself is delivered, not a copy of it.
  EXPECT_EQ(W(roots_->get(0), 5), a()->value[0]);
}

TEST_F(AccessorTest, PrototypesAndScalarExtension) {
  roots_->set(0, pocket_alloc(ET_INT8, 1, 0));  // ⍳0
  acc_open_want(A(), s0(), ET_NESTED);
  // On an empty array the open already loads the prototype, and stepping on keeps delivering it.
  for (int i = 0; i < 3; ++i, acc_next(A())) EXPECT_EQ(shared_zero(), a()->value[0]);
  acc_open_want(A(), s0(), ET_FLOAT64);
  EXPECT_EQ(0.0, acc_double(a()));
  roots_->set(0, pocket_alloc(ET_WCHAR8, 1, 0));  // ''
  acc_open_want(A(), s0(), ET_NESTED);
  Ref blank = a()->value[0];
  EXPECT_EQ(ET_WCHAR8, pocket_etype(blank));
  EXPECT_EQ(' ', *at<uint8_t>(pocket_data(blank)));
  acc_open_want(A(), s0(), ET_WCHAR16);
  EXPECT_EQ(32u, a()->value[0]);
  Ref e = pocket_alloc(ET_NESTED, 1, 0);  // empty nested with a stored prototype
  roots_->set(0, e);
  // An empty nested vector still has one item word at position 4, which holds its prototype.
  W(e, 4) = scalar_int(0);
  acc_open_want(A(), s0(), ET_NESTED);
  EXPECT_EQ(W(roots_->get(0), 4), a()->value[0]);

  Ref five = scalar_int32(5);
  roots_->set(0, five);
  acc_open_want(A(), s0(), ET_INT32);
  // A single element is repeated however often the accessor steps; this is what scalar extension
  // rests on.
  for (int i = 0; i < 4; ++i, acc_next(A())) EXPECT_EQ(5, acc_int(a()));
  acc_open_want(A(), s0(), ET_NESTED);
  EXPECT_EQ(roots_->get(0), a()->value[0]);
  // The scalar serves as its own item, and the accessor takes no reference of its own to it.
  EXPECT_EQ(1u, ref_count(roots_->get(0)));
}

TEST_F(AccessorTest, SeekAndSkip) {
  roots_->set(0, vec<int32_t>(ET_INT32, {10, 11, 12, 13, 14, 15}));
  acc_open_want(A(), s0(), ET_INT32);
  // The third argument is the direction, 1 for forward. With the last argument 1 the skip only
  // moves the cursor, here to element 3, which acc_next then reads. With 0 it counts from the
  // element last read and loads the new one, so the values run 13, 14, 13, 11.
  acc_skip(A(), 3, 1, 1);
  acc_next(A());
  EXPECT_EQ(13, acc_int(a()));
  acc_skip(A(), 1, 1, 0);
  EXPECT_EQ(14, acc_int(a()));
  acc_skip(A(), 1, 0, 0);
  EXPECT_EQ(13, acc_int(a()));
  acc_skip(A(), 2, 0, 0);
  EXPECT_EQ(11, acc_int(a()));

  Ref m = matrix_alloc(ET_INT32, 2, 3);
  roots_->set(0, m);
  for (int i = 0; i < 6; ++i) pocket_data_as<int32_t>(roots_->get(0))[i] = 20 + i;
  acc_open_want(A(), s0(), ET_INT32);
  int32_t idx[2] = {1, 2};
  // Row 1, column 2 of a matrix with 3 columns is element 1×3 + 2 = 5.
  EXPECT_EQ(5u, acc_seek_index(A(), idx));
  EXPECT_EQ(25, acc_int(a()));

  std::vector<uint8_t> bits(20, 0);
  bits[13] = 1;
  bits[12] = 1;
  roots_->set(0, vec<uint8_t>(ET_BOOLEAN, bits));
  acc_open_want(A(), s0(), ET_INT8);
  // With the last argument 1 the seek positions without reading: element 13 is byte 1, mask 0x80
  // >> 5 = 0x04.
  acc_seek(A(), 13, 1);
  EXPECT_EQ(a()->data + 1, a()->cursor);
  EXPECT_EQ(0x04u, a()->mask);
  acc_next(A());
  EXPECT_EQ(1, acc_int(a()));
  acc_skip(A(), 1, 0, 0);  // element 12
  EXPECT_EQ(1, acc_int(a()));
  acc_skip(A(), 5, 0, 0);  // element 7, in the byte before
  EXPECT_EQ(0, acc_int(a()));
  // Reading element 7 has moved the cursor on to element 8, the top bit of byte 1.
  EXPECT_EQ(a()->data + 1, a()->cursor);
  EXPECT_EQ(0x80u, a()->mask);
}

TEST_F(AccessorTest, WritingSide) {
  LocalAccessor w;
  // For writing, the caller describes the result in the record first; acc_alloc then makes the
  // array from it. Each acc_next stores value[0], taken as kind, and steps on.
  w->type = ET_WCHAR16;
  w->rank = 1;
  w->count = 2;
  w->shape[0] = 2;
  w->kind = ET_INT8;
  roots_->set(1, 0);
  acc_alloc(w.ref(), roots_->slot(1));
  w->value[0] = 0xFF;  // int8 -1
  acc_next(w.ref());
  w->value[0] = 65;
  acc_next(w.ref());
  // The int8 value -1 is widened with its sign and stored in 16 bits, which gives 65535.
  EXPECT_EQ(65535, pocket_data_as<uint16_t>(roots_->get(1))[0]);
  EXPECT_EQ(65, pocket_data_as<uint16_t>(roots_->get(1))[1]);

  // Boolean value into a nested result: a Boolean scalar reading back 1.
  w->type = ET_NESTED;
  w->count = 1;
  w->shape[0] = 1;
  w->kind = ET_BOOLEAN;
  acc_alloc(w.ref(), roots_->slot(2));
  w->value[0] = 1;
  acc_next(w.ref());
  Ref item = W(roots_->get(2), 4);
  EXPECT_EQ(ET_BOOLEAN, pocket_etype(item));
  EXPECT_EQ(1u, ref_count(item));
  // The nested array owns the only reference so far; root 3 needs one of its own before it is set.
  pocket_ref(item);
  roots_->set(3, item);
  EXPECT_EQ(0, read(roots_->slot(3), ET_INT32));
  EXPECT_EQ(1, acc_int(a()));

  // Items into a simple array, and the kinds the writing side refuses.
  w->type = ET_FLOAT64;
  w->count = 3;
  w->shape[0] = 3;
  w->kind = ET_NESTED;
  roots_->set(1, 0);
  acc_alloc(w.ref(), roots_->slot(1));
  w->value[0] = shared_one();
  acc_next(w.ref());
  w->value[0] = roots_->get(3);  // the Boolean scalar 1
  acc_next(w.ref());
  // Storing an item into a simple array converts its number and leaves value[0] as it was.
  EXPECT_EQ(roots_->get(3), w->value[0]);
  EXPECT_EQ(1.0, pocket_data_as<double>(roots_->get(1))[0]);
  EXPECT_EQ(1.0, pocket_data_as<double>(roots_->get(1))[1]);
  w->kind = ET_WCHAR8;
  // Two of the three elements are written, so there is still room. The errors below come from the
  // routine chosen for the pair of types and not from a full array.
  w->routine = acc_put_routine(ET_FLOAT64, ET_WCHAR8);
  EXPECT_EQ(EN_DOMAIN, error_of([&] { acc_next(w.ref()); }));
  w->routine = acc_put_routine(ET_FLOAT64, ET_INT64);
  EXPECT_EQ(EN_NONCE, error_of([&] { acc_next(w.ref()); }));
}

// Open src on a vector and a result of type t and length n on dst.
class BulkTest : public AccessorTest {
 protected:
  void result(uint32_t t, uint32_t n) {
    // The kind equals the type, so the record describes a plain array of that type, positioned at
    // its first element.
    d()->type = static_cast<int32_t>(t);
    d()->rank = 1;
    d()->count = static_cast<int32_t>(n);
    d()->shape[0] = n;
    d()->kind = static_cast<int32_t>(t);
    roots_->set(3, 0);  // acc_alloc does not release what the slot held
    acc_alloc(D(), roots_->slot(3));
  }
  void SetUp() override {
    AccessorTest::SetUp();
    dst_.emplace();
  }
  void TearDown() override {
    // The writing accessor was made last and is dropped first, before the base class lets go of
    // the roots.
    dst_.reset();
    AccessorTest::TearDown();
  }
  void from(Ref slot, int32_t kind) {
    // The reading accessor may still be registered on another root from an earlier copy; it must
    // leave that slot before it is opened on a new one.
    unregister(A());
    acc_open_want(A(), slot, kind);
  }
  Ref D() { return dst_->ref(); }
  AccessorRec* d() { return acc_rec(D()); }
  std::optional<LocalAccessor> dst_;
};

TEST_F(BulkTest, CatenateBooleansToIntegers) {
  roots_->set(0, vec<int32_t>(ET_INT32, {7, 8}));
  roots_->set(1, vec<uint8_t>(ET_BOOLEAN, {1, 0, 1}));
  result(ET_INT32, 5);
  from(roots_->slot(0), ET_INT32);
  acc_copy(d(), a(), 2);
  from(roots_->slot(1), ET_BOOLEAN);
  // The second copy goes on where the first stopped, so the Booleans land in elements 2 to 4.
  acc_copy(d(), a(), 3);
  const int32_t* r = pocket_data_as<int32_t>(roots_->get(3));
  EXPECT_EQ((std::vector<int32_t>{7, 8, 1, 0, 1}), std::vector<int32_t>(r, r + 5));
}

TEST_F(BulkTest, BooleanRunsAtOddOffsets) {
  std::vector<uint8_t> bits(37);
  // Repeats 0 1 0 0 1. A period of 5 does not line up with bytes, so an offset wrong by one bit
  // changes the values.
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = (i * 7 + 3) % 5 < 2;
  roots_->set(0, vec<uint8_t>(ET_BOOLEAN, bits));
  for (uint32_t t : {ET_INT8, ET_INT32, ET_FLOAT64, ET_DECF_DPD, ET_CMPX, ET_NESTED, ET_BOOLEAN}) {
    // Skip 3 source elements, then expand 30 into the result from element 2.
    result(t, 40);
    from(s0(), ET_BOOLEAN);
    acc_skip(A(), 3, 1, 1);
    // Moves the writing position to element 2 by hand: one bit mask, 0x80 >> 2, for packed
    // Booleans, whole elements for the rest.
    if (t == ET_BOOLEAN) d()->mask = 0x20;
    else d()->cursor += 2 * kElementTypes[t].bytes;
    acc_copy(d(), a(), 30);
    LocalAccessor back;
    acc_open_want(back.ref(), roots_->slot(3), ET_INT32);
    for (uint32_t i = 0; i < 30; ++i) {
      acc_seek(back.ref(), 2 + i, 0);
      ASSERT_EQ(bits[3 + i], acc_int(back.operator->())) << t << " " << i;
    }
    // 3 skipped and 30 copied make 33 bits: 4 whole bytes and one bit more, which leaves the mask
    // at 0x40.
    EXPECT_EQ(a()->data + 4, a()->cursor);  // 33 bits read
    EXPECT_EQ(0x40u, a()->mask);
  }
  // Packing back: int8 0/1 into Booleans from element 5.
  roots_->set(1, vec<int8_t>(ET_INT8, std::vector<int8_t>(bits.begin(), bits.end())));
  result(ET_BOOLEAN, 45);
  // The 45 bits take 6 bytes. They start as ones so that a copy which touches bits outside its run
  // is seen.
  std::memset(at<char>(d()->cursor), 0xFF, 6);
  d()->mask = 0x04;
  from(roots_->slot(1), ET_INT8);
  acc_copy(d(), a(), 37);
  const uint8_t* b = pocket_data_as<uint8_t>(roots_->get(3));
  for (uint32_t i = 0; i < 45; ++i) {
    // The 37 copied bits occupy elements 5 to 41; the ones on both sides must survive.
    bool want = i < 5 || i >= 42 ? true : bits[i - 5];
    ASSERT_EQ(want, (b[i / 8] >> (7 - i % 8) & 1) != 0) << i;
  }
}

TEST_F(BulkTest, Fills) {
  // 20 ones from element 5 of a zeroed Boolean array.
  result(ET_BOOLEAN, 40);
  std::memset(at<char>(d()->cursor), 0, 5);
  roots_->set(0, scalar_int(1));
  from(s0(), ET_BOOLEAN);
  d()->mask = 0x04;
  acc_copy(d(), a(), 20);
  const uint8_t* b = pocket_data_as<uint8_t>(roots_->get(3));
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(i >= 5 && i < 25, (b[i / 8] >> (7 - i % 8) & 1) != 0) << i;
  // The fill covers elements 5 to 24, so the next one is 25: byte 3, second bit.
  EXPECT_EQ(0x40u, d()->mask);

  // A nested array of length 4 filled from an enclosed vector.
  roots_->set(1, vec<int8_t>(ET_INT8, {1, 2, 3}));
  Ref enc = pocket_alloc(ET_NESTED, 0, 1);
  // An enclosed scalar has rank 0 and no shape word, so its item sits at word 3 and not at 4.
  W(enc, 3) = roots_->take(1);
  roots_->set(1, enc);
  result(ET_NESTED, 4);
  from(roots_->slot(1), ET_NESTED);
  Ref inner = a()->value[0];
  uint32_t before = ref_count(inner);
  acc_copy(d(), a(), 4);
  // The four result items share one pocket, and each of them holds its own reference to it.
  EXPECT_EQ(before + 4, ref_count(inner));
  EXPECT_EQ(inner, W(roots_->get(3), 6));

  // A decimal scalar filling float64 and int16 runs.
  Dec128 m7 = dec_from_string("-7");
  // The 128 bits are passed as four 32-bit words, lowest first.
  roots_->set(0, scalar_dec128(static_cast<uint32_t>(m7.lo), static_cast<uint32_t>(m7.lo >> 32),
                              static_cast<uint32_t>(m7.hi), static_cast<uint32_t>(m7.hi >> 32)));
  from(s0(), ET_DECF_DPD);
  result(ET_INT16, 3);
  acc_copy(d(), a(), 3);
  EXPECT_EQ(-7, pocket_data_as<int16_t>(roots_->get(3))[2]);
}

TEST_F(BulkTest, ImpossibleAndUnsupportedCells) {
  roots_->set(0, vec<uint8_t>(ET_WCHAR8, {'a', 'b'}));
  result(ET_INT32, 2);
  from(s0(), ET_WCHAR8);
  // A copier is returned even for characters into integers. It does nothing for a count of 0 and
  // raises system error 199 once there is an element to copy.
  BulkFn f = acc_copier(d(), a());
  EXPECT_NO_THROW(f(d(), a(), 0));
  int sys = 0;
  try {
    f(d(), a(), 1);
  } catch (const SysErrorTrap& t) {
    sys = t.number;
  }
  EXPECT_EQ(199, sys);
  roots_->set(0, vec<double>(ET_FLOAT64, {1, 2}));
  result(ET_INT64, 2);
  from(s0(), ET_FLOAT64);
  // An unsupported pair behaves likewise: the empty copy passes, and one element gives NONCE.
  EXPECT_EQ(0, error_of([&] { acc_copy(d(), a(), 0); }));
  EXPECT_EQ(EN_NONCE, error_of([&] { acc_copy(d(), a(), 1); }));
  // Items of a nested source keep their reading checks.
  Ref n = pocket_alloc(ET_NESTED, 1, 2);
  roots_->set(0, n);
  W(roots_->get(0), 4) = scalar_int(4);
  W(roots_->get(0), 5) = scalar_float(0.5);
  result(ET_INT32, 2);
  from(s0(), ET_NESTED);
  EXPECT_EQ(EN_DOMAIN, error_of([&] { acc_copy(d(), a(), 2); }));
  // Items are converted one by one, so the 4 is already stored when 0.5 is refused.
  EXPECT_EQ(4, pocket_data_as<int32_t>(roots_->get(3))[0]);
}

// Every allocation moves every block: registered accessors must follow.
TEST_F(BulkTest, RegisteredAccessorsFollowMovingBlocks) {
  std::vector<double> xs;
  // Every seventh value has a fraction and the others are whole, up to 299000, so the scalars made
  // from them come in several types and sizes.
  for (int i = 0; i < 300; ++i) xs.push_back(i % 7 == 0 ? i + 0.5 : i * 1000.0);
  roots_->set(0, vec<double>(ET_FLOAT64, xs));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  // Kind nested makes a scalar per element: each read allocates.
  acc_open_want(A(), s0(), ET_NESTED);
  for (size_t i = 0; i < xs.size(); ++i) {
    acc_next(A());
    Ref s = a()->value[0];
    // A number may be stored in a narrower type than its source, so it is read according to the
    // type found.
    double got = pocket_etype(s) == ET_FLOAT64 ? *pocket_data_as<double>(s)
                 : pocket_etype(s) == ET_INT32 ? *pocket_data_as<int32_t>(s)
                 : pocket_etype(s) == ET_INT16 ? *pocket_data_as<int16_t>(s)
                                               : *pocket_data_as<int8_t>(s);
    ASSERT_EQ(xs[i], got) << i;
  }
  g_debug_flags = 0;
}

// Compaction would move the cursor of an accessor on two slots twice: the
// workspace check refuses it.
TEST_F(AccessorTest, AnAccessorOnTwoSlotsFailsTheCheck) {
  roots_->set(0, vec<int32_t>(ET_INT32, {1, 2, 3}));
  roots_->set(1, vec<int32_t>(ET_INT32, {4, 5, 6}));
  acc_open_want(A(), s0(), ET_INT32);
  EXPECT_EQ(0, ws_check_trapped(0));
  // Puts the accessor on a second slot by hand; the first check above shows that one slot is
  // accepted. The entry is removed again at the end, before the fixture takes the workspace down.
  slot_accessor(roots_->slot(1)) = A();
  EXPECT_EQ(66, ws_check_trapped(0));
  slot_accessor(roots_->slot(1)) = 0;
}

// A namespace reads as the link word of its reference record, a pocket of
// its own: compaction, and a slot saved in a frame meanwhile, keep the
// accessor on that pocket when the two pockets move by different amounts.
TEST_F(AccessorTest, NamespaceAccessorFollowsItsReferenceRecord) {
  // This hook is global, so the old one is kept and put back at the end of the test.
  bool (*admitted)() = g_acc_ns_admitted;
  g_acc_ns_admitted = [] { return true; };
  constexpr uint32_t kLink = 300;  // stands for the namespace's link word
  // The reference record, a block (root 2) that is freed just before the
  // compaction, then the namespace: the namespace moves, its record not.
  auto make_ns = [&] {
    roots_->set(1, record_new(tw_record_code(TW_NSREF), 1, 0));
    W(roots_->get(1), 3) = kLink;
    roots_->set(2, pocket_alloc(ET_INT32, 1, 100));
    Ref ns = record_new(tw_record_code(TW_NAMESPACE), 6, 4);
    W(ns, NS_REF_WORD) = roots_->get(1);
    // The count is raised for the namespace before root 1 lets go of its own reference, so the
    // record is never without an owner.
    pocket_ref(roots_->get(1));
    roots_->set(1, 0);
    return ns;
  };
  auto reads_its_record = [](Ref acc, Ref ns) {
    const AccessorRec* r = acc_rec(acc);
    // The data must start 12 bytes, that is three words, into the record, exactly at the word
    // where the link was stored.
    return r->data == W(ns, NS_REF_WORD) + 12 && W(r->data, 0) == kLink;
  };
  roots_->set(0, make_ns());
  acc_open_want(A(), s0(), ET_INT32);
  EXPECT_EQ(static_cast<int32_t>(kLink), acc_int(a()));
  Ref before = roots_->get(0);
  roots_->set(2, 0);
  compact_full(0);
  // The check means something only if the namespace did move.
  EXPECT_NE(before, roots_->get(0));
  EXPECT_TRUE(reads_its_record(A(), roots_->get(0)));
  // Takes the accessor off before the second half, which builds another namespace using the same
  // roots.
  unregister(A());

  Ref right = sys_slot(SLOT_RIGHT);
  slot_set(right, make_ns());
  acc_open_want(ACC_RIGHT, right, ET_INT32);
  slots_save(SLOT_RIGHT, 1);
  // After the save, the namespace is found in word 5 of the top frame, so its move is observed
  // there and not in the slot.
  before = W(sysw(SW_SI_TOP), 5);
  roots_->set(2, 0);
  compact_full(0);
  EXPECT_NE(before, W(sysw(SW_SI_TOP), 5));
  slots_restore(SLOT_RIGHT, 1);
  EXPECT_TRUE(reads_its_record(ACC_RIGHT, slot_pocket(right)));
  slot_release(right);
  g_acc_ns_admitted = admitted;
}

// Open fault: a bulk copy into a nested result under moving blocks crashes
// inside the debug shift; kept disabled until it is mended.
TEST_F(BulkTest, BulkCopyToNestedFollowsMovingBlocks) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  // A bulk copy into a nested result allocates per element too.
  roots_->set(1, vec<int32_t>(ET_INT32, std::vector<int32_t>(500, 0)));
  // The pocket is looked up through its root on each pass, so the loop keeps no address of its
  // own.
  for (int i = 0; i < 500; ++i) pocket_data_as<int32_t>(roots_->get(1))[i] = i * 1000;
  result(ET_NESTED, 500);
  from(roots_->slot(1), ET_INT32);
  acc_copy(d(), a(), 500);
  // Turned off before the result is read back, so the blocks hold still during the checks.
  g_debug_flags = 0;
  for (int i = 0; i < 500; ++i) {
    // Item i of the nested vector is word 4 + i; each must be a simple scalar holding i × 1000.
    Ref s = W(roots_->get(3), 4 + static_cast<uint32_t>(i));
    LocalRoots r(1);
    r.hold(0, s);
    LocalAccessor a;
    acc_open_want(a.ref(), r.slot(0), ET_INT32);
    ASSERT_EQ(i * 1000, acc_int(a.operator->())) << i;
  }
}

}  // namespace
}  // namespace tv::test
