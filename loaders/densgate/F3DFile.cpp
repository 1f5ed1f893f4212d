// Field3D HDF5 layout: root groups are partitions ("<name>.<n>") with a "mapping" group and one
// subgroup per layer; dense layers hold a 1-D "data" dataset over the data window, sparse layers
// 16^3-voxel blocks. Every HDF5 return value is checked; only hard links are followed.
#include "F3DFile.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include "Hdf5Handle.h"

namespace densgate {

// Reads Field3D files in two stages. Opening walks the partitions, turns each mapping into a
// matrix and records the layers whose attributes pass the checks; layers it cannot use go on a
// separate list with the reason. Reading takes such a record, reopens its group by the stored
// names and checks the datasets against the record before filling a flat float array. Both stages
// share the file handle and the error text, so a layer must be read while the file it came from is
// open. A bad mapping refuses the whole file, a bad layer attribute just drops that layer.
bool F3DBox::operator==(const F3DBox& o) const {
  for (int a = 0; a < 3; ++a)
    if (min[a] != o.min[a] || max[a] != o.max[a]) return false;
  return true;
}

// Widens a half to a float by moving bit fields: the sign goes from bit 15 to bit 31, the exponent
// bias from 15 to 127, the mantissa up 13 bits. 0x3C00 has exponent 15 and mantissa 0, which gives
// exponent 127, or 1.0.
float halfBitsToFloat(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1Fu;
  uint32_t man = h & 0x3FFu;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      // Counts the shifts after the first one, which the base exponent 112 already covers. 0x0200
      // needs one shift, so e is 0 and the result 2^-15; 0x0001 needs ten, so e is 9, the exponent
      // 103 and the result 2^-24.
      int e = -1;
      do {
        ++e;
        man <<= 1;
      } while (!(man & 0x400u));
      bits = sign | uint32_t(127 - 15 - e) << 23 | (man & 0x3FFu) << 13;
    }
  } else if (exp == 31) {
    // Infinity has a zero mantissa; a NaN keeps its mantissa bits and so stays a NaN.
    bits = sign | 0x7F800000u | man << 13;
  } else {
    bits = sign | (exp + 127 - 15) << 23 | man << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void F3DLayer::voxelToWorldMatrix(double m[16]) const {
  // inverse(Scale(R) * Translate(O)) * M in row-vector form: voxel -> local is
  // (v - O) / R, i.e. rows diag(1/R) with translation -O/R.
  double vl[16] = {0};
  for (int a = 0; a < 3; ++a) {
    double r = double(extents.size(a));
    vl[a * 4 + a] = 1.0 / r;
    vl[12 + a] = -double(extents.min[a]) / r;
  }
  vl[15] = 1.0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      // Row vectors apply the left factor first, so voxel to local stands before local to world.
      for (int k = 0; k < 4; ++k) s += vl[r * 4 + k] * localToWorld[k * 4 + c];
      m[r * 4 + c] = s;
    }
}

// Rebuilds the matrix on each call; a loop over many points does better to fetch
// voxelToWorldMatrix once.
void F3DLayer::voxelToWorld(const double v[3], double w[3]) const {
  double m[16];
  voxelToWorldMatrix(m);
  double p[4] = {v[0], v[1], v[2], 1.0}, out[4];
  for (int c = 0; c < 4; ++c) out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + p[3] * m[12 + c];
  // Divides by w for projective matrices; an affine one gives 1, and a zero w leaves the point
  // undivided.
  double inv = out[3] != 0 ? 1.0 / out[3] : 1.0;
  for (int a = 0; a < 3; ++a) w[a] = out[a] * inv;
}

namespace {

// A negative result means an HDF5 error and counts as absent here.
bool attrExists(hid_t loc, const char* name) { return H5Aexists(loc, name) > 0; }

// Opens an attribute and checks its rank, dims and type class.
bool openAttr(hid_t loc, const char* name, H5T_class_t cls, int rank, const hsize_t* dims, H5Attr& out) {
  if (!attrExists(loc, name)) return false;
  H5Attr a(H5Aopen(loc, name, H5P_DEFAULT));
  if (!a.valid()) return false;
  H5Space s(H5Aget_space(a.get()));
  H5Type t(H5Aget_type(a.get()));
  if (!s.valid() || !t.valid()) return false;
  if (H5Tget_class(t.get()) != cls) return false;
  // A negative rank skips the shape check and lets dims be null; readString uses it and counts the
  // elements itself.
  if (rank >= 0) {
    if (H5Sget_simple_extent_ndims(s.get()) != rank) return false;
    // Two entries are enough because callers ask for rank 2 at most; a higher rank needs a larger
    // array.
    hsize_t d[2] = {0, 0};
    if (H5Sget_simple_extent_dims(s.get(), d, nullptr) != rank) return false;
    for (int i = 0; i < rank; ++i)
      if (d[i] != dims[i]) return false;
  }
  // Handed over after the last check, so a failure leaves the caller's handle as it was.
  out = std::move(a);
  return true;
}

// The stored length must be exactly n, since the read fills the whole attribute into v. HDF5
// converts other integer widths to int.
bool readInts(hid_t loc, const char* name, int* v, int n) {
  hsize_t d = hsize_t(n);
  H5Attr a;
  return openAttr(loc, name, H5T_INTEGER, 1, &d, a) && H5Aread(a.get(), H5T_NATIVE_INT, v) >= 0;
}

bool readFloats(hid_t loc, const char* name, float* v, int n) {
  hsize_t d = hsize_t(n);
  H5Attr a;
  return openAttr(loc, name, H5T_FLOAT, 1, &d, a) && H5Aread(a.get(), H5T_NATIVE_FLOAT, v) >= 0;
}

// Single-precision attributes pass too, as HDF5 widens them while reading.
bool readDoubles(hid_t loc, const char* name, double* v, int n) {
  hsize_t d = hsize_t(n);
  H5Attr a;
  return openAttr(loc, name, H5T_FLOAT, 1, &d, a) && H5Aread(a.get(), H5T_NATIVE_DOUBLE, v) >= 0;
}

// Expects a 4 x 4 attribute; the legacy matrix is a flat run of 16 and goes through readDoubles
// instead.
bool readMatrix(hid_t loc, const char* name, double* v) {
  hsize_t d[2] = {4, 4};
  H5Attr a;
  return openAttr(loc, name, H5T_FLOAT, 2, d, a) && H5Aread(a.get(), H5T_NATIVE_DOUBLE, v) >= 0;
}

// Fixed-length strings may fill their whole size with no terminator; variable-length ones are
// read through HDF5's own buffer.
bool readString(hid_t loc, const char* name, std::string& out) {
  H5Attr a;
  if (!openAttr(loc, name, H5T_STRING, -1, nullptr, a)) return false;
  H5Space s(H5Aget_space(a.get()));
  // The buffers below hold one string, so an attribute with several would overrun them.
  if (!s.valid() || H5Sget_simple_extent_npoints(s.get()) != 1) return false;
  H5Type t(H5Aget_type(a.get()));
  if (!t.valid()) return false;
  htri_t var = H5Tis_variable_str(t.get());
  if (var < 0) return false;
  if (var > 0) {
    H5Type mem(H5Tcopy(H5T_C_S1));
    if (!mem.valid() || H5Tset_size(mem.get(), H5T_VARIABLE) < 0) return false;
    char* p = nullptr;
    if (H5Aread(a.get(), mem.get(), &p) < 0) return false;
    out = p ? p : "";
    // HDF5 allocated this string, so it must be released through HDF5 and not with free or delete.
    if (p) H5free_memory(p);
    return true;
  }
  size_t n = H5Tget_size(t.get());
  // Bounds the size taken from the file before it is used for an allocation.
  if (n == 0 || n > 65536) return false;
  H5Type mem(H5Tcopy(H5T_C_S1));
  // One byte more than the stored size leaves room for the terminator. "field3d_layer" stored in
  // exactly 13 bytes would otherwise lose its last letter.
  if (!mem.valid() || H5Tset_size(mem.get(), n + 1) < 0 || H5Tset_strpad(mem.get(), H5T_STR_NULLTERM) < 0)
    return false;
  std::string buf(n + 1, '\0');
  if (H5Aread(a.get(), mem.get(), buf.data()) < 0) return false;
  out.assign(buf.c_str());
  return true;
}

struct Names {
  std::vector<std::string> v;
};

// Returning 0 keeps the iteration going; another value would end it early.
herr_t collectHardLinks(hid_t, const char* name, const H5L_info_t* info, void* data) {
  if (info->type == H5L_TYPE_HARD) static_cast<Names*>(data)->v.emplace_back(name);
  return 0;
}

// Lists in increasing name order, so the order of layers does not depend on how the file was
// written. out is replaced only on success.
bool childNames(hid_t group, std::vector<std::string>& out) {
  Names n;
  hsize_t idx = 0;
  if (H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &idx, collectHardLinks, &n) < 0) return false;
  out = std::move(n.v);
  return true;
}

// Opens name as a group when it is one; other objects give an invalid handle.
H5Group openChildGroup(hid_t parent, const std::string& name) {
  hid_t o = H5Oopen(parent, name.c_str(), H5P_DEFAULT);
  if (o < 0) return H5Group();
  // Datasets and named types open as well; their handle has to be closed here, as no wrapper owns
  // it yet.
  if (H5Iget_type(o) != H5I_GROUP) {
    H5Oclose(o);
    return H5Group();
  }
  return H5Group(o);
}

void identity(double m[16]) {
  // Multiples of 5 are the diagonal: 0, 5, 10 and 15.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// MatrixFieldMapping: the legacy 16-double attribute first, else the time samples at t = 0.
bool readMatrixMapping(hid_t mapping, double m[16], std::string& why) {
  // Once the legacy attribute exists it decides: a malformed one is an error and does not fall
  // back to the samples.
  if (attrExists(mapping, "MatrixFieldMapping data")) {
    if (!readDoubles(mapping, "MatrixFieldMapping data", m, 16)) {
      why = "a malformed legacy matrix";
      return false;
    }
    return true;
  }
  int samples = 0;
  // The count drives the loop below, so it is bounded before use.
  if (!readInts(mapping, "num_time_samples", &samples, 1) || samples < 0 || samples > 100000) {
    why = "a malformed time-sample count";
    return false;
  }
  if (samples == 0) {
    identity(m);
    return true;
  }
  std::vector<std::pair<float, std::vector<double>>> s;
  for (int i = 0; i < samples; ++i) {
    char tn[32], mn[32];
    std::snprintf(tn, sizeof tn, "time_%d", i);
    std::snprintf(mn, sizeof mn, "matrix_%d", i);
    float t = 0;
    std::vector<double> mat(16);
    if (!readFloats(mapping, tn, &t, 1) || !readMatrix(mapping, mn, mat.data())) {
      why = "a malformed time sample";
      return false;
    }
    s.emplace_back(t, std::move(mat));
  }
  // The file may list its samples in any order, while the search below needs rising times. Samples
  // with equal times keep their file order.
  std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const double t = 0.0;
  // When time 0 lies outside the sampled range, the nearest end's matrix is taken instead of
  // extrapolating.
  if (t <= s.front().first) {
    std::copy(s.front().second.begin(), s.front().second.end(), m);
  } else if (t >= s.back().first) {
    std::copy(s.back().second.begin(), s.back().second.end(), m);
  } else {
    size_t i = 1;
    while (s[i].first < t) ++i;
    double t0 = s[i - 1].first, t1 = s[i].first;
    // Samples at -1 and 3 give w = 1/4, so each entry is 3/4 of the earlier matrix plus 1/4 of the
    // later one. Entries are blended singly, so a mix of two rotations need not be a rotation.
    double w = (t - t0) / (t1 - t0);
    for (int k = 0; k < 16; ++k) m[k] = (1 - w) * s[i - 1].second[k] + w * s[i].second[k];
  }
  return true;
}

// The six integers are the minimum's x, y, z followed by the maximum's.
bool readBox(hid_t layer, const char* name, F3DBox& b) {
  int v[6];
  if (!readInts(layer, name, v, 6)) return false;
  for (int a = 0; a < 3; ++a) {
    b.min[a] = v[a];
    b.max[a] = v[3 + a];
  }
  return true;
}

// Counts a box's voxels; false for an axis below 1 or a product above 2^62. Dividing the limit
// before multiplying keeps the test itself from overflowing. After false, n is a partial product
// and must not be used.
bool boxVoxels(const F3DBox& b, int64_t& n) {
  n = 1;
  for (int a = 0; a < 3; ++a) {
    int64_t s = b.size(a);
    if (s < 1) return false;
    if (n > (int64_t(1) << 62) / s) return false;
    n *= s;
  }
  return true;
}

}  // namespace

// Stores the message and returns the refusal code, so callers can leave with one return statement.
int F3DFile::fail(const std::string& message) {
  error_ = message;
  return F3DRefused;
}

// Clears the layer list too, so pointers from find() and references to layers end here. The error
// text stays.
void F3DFile::close() {
  if (file_ >= 0) H5Fclose(hid_t(file_));
  file_ = -1;
  layers_.clear();
  unsupported_.clear();
}

// Callers must test the result before using the layer list: a refusal midway leaves the layers
// found so far in it until the next open or close.
int F3DFile::open(const std::string& path) {
  close();
  error_.clear();
  // Absent attributes are an expected outcome of the probing below, so HDF5's own error printing
  // is turned off and failures show in return values.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char head[8] = {0};
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // Looked for ahead of the HDF5 test so that such a file gets its own message instead of the
    // general one; the length test covers files shorter than the mark.
    if (n >= 5 && std::memcmp(head, "Ogawa", 5) == 0)
      return fail("the file uses the Ogawa backend, which densgate does not read");
  } else {
    return fail("the file cannot be opened");
  }
  if (H5Fis_hdf5(path.c_str()) <= 0) return fail("the file is not an HDF5 file");
  H5Plist fapl(H5Pcreate(H5P_FILE_ACCESS));
  if (!fapl.valid()) return fail("HDF5 could not make a file-access list");
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.get());
  if (file < 0) return fail("HDF5 could not open the file");
  // Stored at once, so close() can release the file whichever check below refuses it.
  file_ = file;

  H5Group root(H5Gopen2(file, "/", H5P_DEFAULT));
  std::vector<std::string> parts;
  if (!root.valid() || !childNames(root.get(), parts)) return fail("the root group cannot be read");
  for (const std::string& pg : parts) {
    // These groups are not partitions; without the skip, the mapping check below would refuse the
    // file.
    if (pg == "field3d_global_metadata" || pg == "field3d_group_membership") continue;
    H5Group part = openChildGroup(root.get(), pg);
    if (!part.valid()) continue;
    // "fire.0" is shown as "fire". A name without a dot is kept whole, because rfind then gives
    // npos.
    std::string display = pg.substr(0, pg.rfind('.'));
    H5Group mapping = openChildGroup(part.get(), "mapping");
    std::string mtype;
    if (!mapping.valid() || !readString(mapping.get(), "mapping_type", mtype))
      return fail("partition " + pg + " has no mapping");
    double m[16];
    std::string mappingProblem;
    if (mtype == "MatrixFieldMapping") {
      std::string why;
      if (!readMatrixMapping(mapping.get(), m, why)) return fail("partition " + pg + " has " + why);
    } else if (mtype == "NullFieldMapping") {
      if (!attrExists(mapping.get(), "NullFieldMapping data"))
        return fail("partition " + pg + " has a malformed null mapping");
      identity(m);
    } else if (mtype == "FrustumFieldMapping") {
      // The identity just fills m for the finiteness check. Each layer of this partition is
      // refused below with this reason, while the file's other partitions remain usable.
      mappingProblem = "a frustum mapping";
      identity(m);
    } else {
      return fail("partition " + pg + " has an unknown mapping \"" + mtype + "\"");
    }
    // One NaN or infinity would spread into the world positions computed from the matrix.
    for (int k = 0; k < 16; ++k)
      if (!std::isfinite(m[k])) return fail("partition " + pg + " has a non-finite mapping");

    std::vector<std::string> kids;
    if (!childNames(part.get(), kids)) return fail("partition " + pg + " cannot be listed");
    for (const std::string& ln : kids) {
      if (ln == "mapping") continue;
      H5Group lg = openChildGroup(part.get(), ln);
      // Groups that do not call themselves a layer are passed over silently; the reasons below are
      // for real layers.
      std::string classType;
      if (!lg.valid() || !readString(lg.get(), "class_type", classType) || classType != "field3d_layer")
        continue;
      std::string label = display + ":" + ln;
      auto refuse = [&](const std::string& why) { unsupported_.push_back(label + " (" + why + ")"); };
      if (!mappingProblem.empty()) {
        refuse(mappingProblem);
        continue;
      }
      F3DLayer L;
      L.partition = display;
      // The full group name is kept because reading reopens the group by it; the display name can
      // be shared by "fire.0" and "fire.1".
      L.partitionGroup = pg;
      L.name = ln;
      std::copy(m, m + 16, L.localToWorld);
      std::string className;
      int version = 0, bits = 32;
      if (!readString(lg.get(), "class_name", className)) {
        refuse("no class name");
        continue;
      }
      if (className != "DenseField" && className != "SparseField") {
        refuse(className);
        continue;
      }
      L.sparse = className == "SparseField";
      if (!readInts(lg.get(), "version", &version, 1) || version != 1) {
        refuse("a layer version other than 1");
        continue;
      }
      if (!readBox(lg.get(), "extents", L.extents) || !readBox(lg.get(), "data_window", L.dataWindow)) {
        refuse("malformed extents or data window");
        continue;
      }
      int64_t n;
      // Only the verdicts matter here, n is discarded. The readers rely on this check and ignore
      // boxVoxels' result.
      if (!boxVoxels(L.extents, n) || !boxVoxels(L.dataWindow, n)) {
        refuse("empty or overflowing extents or data window");
        continue;
      }
      if (!readInts(lg.get(), "components", &L.components, 1) || (L.components != 1 && L.components != 3)) {
        refuse("a component count other than 1 or 3");
        continue;
      }
      // A missing attribute or another width keeps the record's initial type. Dense reads go by
      // the dataset's own type; sparse reads require the datasets to agree with this one on being
      // half or not.
      if (readInts(lg.get(), "bits_per_component", &bits, 1)) {
        if (bits == 16)
          L.valueType = F3DValueType::Half;
        else if (bits == 64)
          L.valueType = F3DValueType::Double;
      }
      if (L.sparse) {
        int nb = 0, nocc = 0;
        if (!readInts(lg.get(), "block_order", &L.blockOrder, 1) || !readInts(lg.get(), "block_res", L.blockRes, 3) ||
            !readInts(lg.get(), "num_blocks", &nb, 1) || !readInts(lg.get(), "num_occupied_blocks", &nocc, 1)) {
          refuse("malformed sparse attributes");
          continue;
        }
        // Keeps the block arithmetic within 64 bits: order 10 means an edge of 1024 voxels and 3 x
        // 1024^3 floats for a three-component block.
        if (L.blockOrder < 0 || L.blockOrder > 10) {
          refuse("a block order out of range");
          continue;
        }
        int64_t b = int64_t(1) << L.blockOrder, prod = 1;
        bool ok = true;
        for (int a = 0; a < 3; ++a) {
          // Rounds up so that a partly filled last block counts: 40 voxels in blocks of 16 need
          // (40 + 15) / 16 = 3.
          int64_t want = (L.dataWindow.size(a) + b - 1) / b;
          if (L.blockRes[a] != want) ok = false;
          prod *= want;
        }
        // readSparse turns block numbers into positions with this grid, so grid, window and count
        // must agree.
        if (!ok || prod != nb) {
          refuse("a block grid that does not match the data window or the block count");
          continue;
        }
        if (nocc < 0 || nocc > nb) {
          refuse("an occupied-block count out of range");
          continue;
        }
        L.numBlocks = nb;
        L.numOccupied = nocc;
      }
      layers_.push_back(L);
    }
  }
  return F3DOk;
}

// Takes "layer" or "partition:layer", split at the first colon. Two matches give null just as none
// does: if "fire.0" and "fire.1" both hold density, neither "density" nor "fire:density" finds it.
// The pointer lasts until the next open or close.
const F3DLayer* F3DFile::find(const std::string& selector) const {
  size_t colon = selector.find(':');
  const F3DLayer* hit = nullptr;
  int hits = 0;
  for (const F3DLayer& L : layers_) {
    bool match = colon == std::string::npos
                     ? L.name == selector
                     : (L.partition == selector.substr(0, colon) && L.name == selector.substr(colon + 1));
    if (match) {
      hit = &L;
      ++hits;
    }
  }
  return hits == 1 ? hit : nullptr;
}

// Turns a failed allocation in either reader into a return code, with the output emptied.
int F3DFile::readLayer(const F3DLayer& layer, std::vector<float>& out) {
  try {
    return layer.sparse ? readSparse(layer, out) : readDense(layer, out);
  } catch (const std::bad_alloc&) {
    out.clear();
    error_ = "out of memory";
    return F3DOutOfMemory;
  }
}

namespace {

// The value type a dataset's element type stands for; false when it matches none.
bool datasetType(hid_t ds, F3DValueType& type) {
  H5Type t(H5Dget_type(ds));
  if (!t.valid()) return false;
  H5T_class_t c = H5Tget_class(t.get());
  size_t s = H5Tget_size(t.get());
  // Halves are stored as 2-byte integers holding the bit pattern, hence the integer class; a
  // 2-byte float type is not accepted.
  if (c == H5T_FLOAT && s == 4) type = F3DValueType::Float;
  else if (c == H5T_FLOAT && s == 8) type = F3DValueType::Double;
  else if (c == H5T_INTEGER && s == 2) type = F3DValueType::Half;
  else return false;
  return true;
}

// Reads n elements of a dataset (or of the hyperslab in fileSpace) as floats.
bool readAsFloats(hid_t ds, F3DValueType type, hid_t memSpace, hid_t fileSpace, float* out, size_t n) {
  if (type == F3DValueType::Half) {
    // The bit patterns are read with the file's own signedness, so no value conversion occurs.
    H5Type t(H5Dget_type(ds));
    if (!t.valid()) return false;
    H5T_sign_t sign = H5Tget_sign(t.get());
    if (sign == H5T_SGN_ERROR) return false;
    std::vector<uint16_t> bits(n);
    // Reading signed data as unsigned would make HDF5 clamp negatives to 0. Read as signed, the
    // stored -17408 keeps its bits 0xBC00 and becomes -1.0.
    hid_t mem = sign == H5T_SGN_NONE ? H5T_NATIVE_USHORT : H5T_NATIVE_SHORT;
    if (H5Dread(ds, mem, memSpace, fileSpace, H5P_DEFAULT, bits.data()) < 0) return false;
    for (size_t i = 0; i < n; ++i) out[i] = halfBitsToFloat(bits[i]);
    return true;
  }
  // HDF5 narrows doubles to float during the read.
  return H5Dread(ds, H5T_NATIVE_FLOAT, memSpace, fileSpace, H5P_DEFAULT, out) >= 0;
}

bool datasetDims(hid_t ds, int rank, hsize_t* dims) {
  H5Space s(H5Dget_space(ds));
  // The rank is compared first because dims has room for just that many entries.
  if (!s.valid() || H5Sget_simple_extent_ndims(s.get()) != rank) return false;
  return H5Sget_simple_extent_dims(s.get(), dims, nullptr) == rank;
}

}  // namespace

int F3DFile::readDense(const F3DLayer& L, std::vector<float>& out) {
  std::string label = L.partition + ":" + L.name;
  int64_t voxels = 0;
  boxVoxels(L.dataWindow, voxels);
  // Divides the limit instead of multiplying the voxels, which could overflow, and refuses before
  // anything is allocated.
  if (voxels > kMaxLayerFloats / L.components) {
    error_ = label + " is too large to hold";
    return F3DOutOfMemory;
  }
  size_t n = size_t(voxels) * size_t(L.components);
  H5Group part(H5Gopen2(hid_t(file_), L.partitionGroup.c_str(), H5P_DEFAULT));
  // A failed partition passes -1 on, so the single test below covers both groups.
  H5Group lg(part.valid() ? H5Gopen2(part.get(), L.name.c_str(), H5P_DEFAULT) : -1);
  if (!lg.valid()) return fail(label + " cannot be opened");
  if (H5Lexists(lg.get(), "data", H5P_DEFAULT) <= 0) return fail(label + " has no data");
  H5Dataset ds(H5Dopen2(lg.get(), "data", H5P_DEFAULT));
  hsize_t dims[1];
  if (!ds.valid() || !datasetDims(ds.get(), 1, dims)) return fail(label + " has malformed data");
  // The read below covers the whole dataset and is given no buffer size, so a longer one would
  // write past the end of out.
  if (dims[0] != n) return fail(label + " holds a data length that does not match its data window");
  F3DValueType type;
  if (!datasetType(ds.get(), type)) return fail(label + " holds an element type densgate does not read");
  out.assign(n, 0.0f);
  if (!readAsFloats(ds.get(), type, H5S_ALL, H5S_ALL, out.data(), n)) {
    out.clear();
    return fail(label + " data cannot be read");
  }
  return F3DOk;
}

// Expands blocks into a flat array over the data window. Blocks are visited in number order; an
// allocated one takes the next row of the "data" dataset, another is filled with its own empty
// value.
int F3DFile::readSparse(const F3DLayer& L, std::vector<float>& out) {
  std::string label = L.partition + ":" + L.name;
  const int comps = L.components;
  int64_t voxels = 0;
  boxVoxels(L.dataWindow, voxels);
  if (voxels > kMaxLayerFloats / comps) {
    error_ = label + " is too large to hold";
    return F3DOutOfMemory;
  }
  const int64_t B = int64_t(1) << L.blockOrder;
  const int64_t blockFloats = B * B * B * comps;
  // Blocks are stored whole even when the window is tiny, so their size needs a limit of its own.
  if (blockFloats > kMaxLayerFloats) return fail(label + " has blocks too large to hold");
  H5Group part(H5Gopen2(hid_t(file_), L.partitionGroup.c_str(), H5P_DEFAULT));
  H5Group lg(part.valid() ? H5Gopen2(part.get(), L.name.c_str(), H5P_DEFAULT) : -1);
  if (!lg.valid()) return fail(label + " cannot be opened");

  auto openData = [&](const char* name, H5Dataset& ds) {
    if (H5Lexists(lg.get(), name, H5P_DEFAULT) <= 0) return false;
    ds = H5Dataset(H5Dopen2(lg.get(), name, H5P_DEFAULT));
    return ds.valid();
  };
  H5Dataset alloc, empty, data;
  hsize_t d1[1], d2[2];
  if (!openData("block_is_allocated_data", alloc) || !datasetDims(alloc.get(), 1, d1) ||
      d1[0] != hsize_t(L.numBlocks))
    return fail(label + " has a malformed block table");
  std::vector<signed char> allocated(size_t(L.numBlocks));
  if (H5Dread(alloc.get(), H5T_NATIVE_SCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, allocated.data()) < 0)
    return fail(label + " block table cannot be read");
  int64_t occupied = 0;
  for (signed char a : allocated) occupied += a != 0;
  // The count fixes how many rows "data" must have, and the loop below uses one row per allocated
  // block; equality keeps the row number inside the dataset.
  if (occupied != L.numOccupied) return fail(label + " has an occupied-block count that does not match its table");

  F3DValueType etype;
  // One value per block and component. Half or not must match the layer, since the read below
  // decodes by the layer's type; float against double is left to HDF5's conversion.
  if (!openData("block_empty_value_data", empty) || !datasetDims(empty.get(), 1, d1) ||
      d1[0] != hsize_t(L.numBlocks * comps) || !datasetType(empty.get(), etype) ||
      (etype == F3DValueType::Half) != (L.valueType == F3DValueType::Half))
    return fail(label + " has malformed empty values");
  std::vector<float> emptyValues(size_t(L.numBlocks * comps));
  if (!readAsFloats(empty.get(), L.valueType, H5S_ALL, H5S_ALL, emptyValues.data(), emptyValues.size()))
    return fail(label + " empty values cannot be read");

  F3DValueType dtype = L.valueType;
  // A layer made of empty values alone may have no "data" dataset, so it is looked for only when
  // blocks are occupied.
  if (L.numOccupied > 0) {
    if (!openData("data", data) || !datasetDims(data.get(), 2, d2) || d2[0] != hsize_t(L.numOccupied) ||
        d2[1] != hsize_t(blockFloats) || !datasetType(data.get(), dtype) ||
        (dtype == F3DValueType::Half) != (L.valueType == F3DValueType::Half))
      return fail(label + " holds block data whose shape does not match its blocks");
  }

  const int64_t nx = L.dataWindow.size(0), ny = L.dataWindow.size(1), nz = L.dataWindow.size(2);
  out.assign(size_t(voxels * comps), 0.0f);
  std::vector<float> block(static_cast<size_t>(blockFloats));
  H5Space fileSpace(L.numOccupied > 0 ? H5Dget_space(data.get()) : -1);
  hsize_t rowDims[2] = {1, hsize_t(blockFloats)};
  H5Space memSpace(H5Screate_simple(2, rowDims, nullptr));
  if (!memSpace.valid() || (L.numOccupied > 0 && !fileSpace.valid())) return fail(label + " cannot be read");
  int64_t row = 0;
  const int* br = L.blockRes;
  for (int64_t id = 0; id < L.numBlocks; ++id) {
    // Block numbers run along x first, then y, then z. In a 3 x 2 x 2 grid, block 7 is at x 7 % 3
    // = 1, y (7 / 3) % 2 = 0 and z 7 / 6 = 1.
    const int64_t bi = id % br[0], bj = (id / br[0]) % br[1], bk = id / (int64_t(br[0]) * br[1]);
    const bool isAlloc = allocated[size_t(id)] != 0;
    if (isAlloc) {
      // Rows count allocated blocks, not block numbers: with the table 0, 1, 0, 1, block 3 is in
      // row 1.
      hsize_t start[2] = {hsize_t(row), 0};
      if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, rowDims, nullptr) < 0 ||
          !readAsFloats(data.get(), dtype, memSpace.get(), fileSpace.get(), block.data(), block.size())) {
        out.clear();
        return fail(label + " block data cannot be read");
      }
      ++row;
    }
    for (int64_t vk = 0; vk < B; ++vk) {
      int64_t z = bk * B + vk;
      // Blocks at the far side can stick out of the window: with 40 voxels and blocks of 16, the
      // third covers 32 to 47 and stops at 40. The y and x loops do the same.
      if (z >= nz) break;
      for (int64_t vj = 0; vj < B; ++vj) {
        int64_t y = bj * B + vj;
        if (y >= ny) break;
        for (int64_t vi = 0; vi < B; ++vi) {
          int64_t x = bi * B + vi;
          if (x >= nx) break;
          // Positions count from the window's minimum, x fastest, with a voxel's components side
          // by side.
          float* dst = &out[size_t(((z * ny + y) * nx + x) * comps)];
          // An empty block repeats one value for all its voxels, so its source does not depend on
          // the voxel.
          const float* src = isAlloc ? &block[size_t(((vk * B + vj) * B + vi) * comps)] : &emptyValues[size_t(id * comps)];
          for (int c = 0; c < comps; ++c) dst[c] = src[c];
        }
      }
    }
  }
  return F3DOk;
}

}  // namespace densgate
