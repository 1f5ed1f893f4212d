// Test helpers that write into copies of Field3D fixtures through HDF5: replace an int
// attribute, replace a dataset by one of other dims, add a dense float layer, cut a file.
#pragma once
#include <hdf5.h>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace f3dedit {

inline bool copyFile(const std::string& from, const std::string& to, int64_t keepBytes = -1) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return false;
  if (keepBytes >= 0 && keepBytes < int64_t(bytes.size())) bytes.resize(size_t(keepBytes));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return out.good();
}

inline int64_t fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? int64_t(in.tellg()) : -1;
}

// Replaces (or adds) the int32 vector attribute name of the object at objPath.
inline bool setInts(const std::string& file, const char* objPath, const char* name, const std::vector<int>& v) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  bool ok = false;
  hid_t o = H5Oopen(f, objPath, H5P_DEFAULT);
  if (o >= 0) {
    if (H5Aexists(o, name) > 0) H5Adelete(o, name);
    hsize_t n = v.size();
    hid_t s = H5Screate_simple(1, &n, nullptr);
    hid_t a = H5Acreate2(o, name, H5T_NATIVE_INT, s, H5P_DEFAULT, H5P_DEFAULT);
    ok = a >= 0 && H5Awrite(a, H5T_NATIVE_INT, v.data()) >= 0;
    if (a >= 0) H5Aclose(a);
    H5Sclose(s);
    H5Oclose(o);
  }
  H5Fclose(f);
  return ok;
}

// Replaces the float dataset name inside group groupPath by a zero-filled one of the given dims.
inline bool replaceDataset(const std::string& file, const char* groupPath, const char* name,
                           const std::vector<hsize_t>& dims) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  bool ok = false;
  hid_t g = H5Gopen2(f, groupPath, H5P_DEFAULT);
  if (g >= 0) {
    if (H5Lexists(g, name, H5P_DEFAULT) > 0) H5Ldelete(g, name, H5P_DEFAULT);
    hid_t s = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    hid_t d = H5Dcreate2(g, name, H5T_NATIVE_FLOAT, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    size_t n = 1;
    for (hsize_t x : dims) n *= size_t(x);
    std::vector<float> zeros(n);
    ok = d >= 0 && (n == 0 || H5Dwrite(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, zeros.data()) >= 0);
    if (d >= 0) H5Dclose(d);
    H5Sclose(s);
    H5Gclose(g);
  }
  H5Fclose(f);
  return ok;
}

inline bool setString(hid_t o, const char* name, const std::string& text) {
  hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, text.size());
  hid_t s = H5Screate(H5S_SCALAR);
  hid_t a = H5Acreate2(o, name, t, s, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = a >= 0 && H5Awrite(a, t, text.data()) >= 0;
  if (a >= 0) H5Aclose(a);
  H5Sclose(s);
  H5Tclose(t);
  return ok;
}

// Replaces (or adds) the string attribute name of the object at objPath.
inline bool setStringAttr(const std::string& file, const char* objPath, const char* name, const std::string& text) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  bool ok = false;
  hid_t o = H5Oopen(f, objPath, H5P_DEFAULT);
  if (o >= 0) {
    if (H5Aexists(o, name) > 0) H5Adelete(o, name);
    ok = setString(o, name, text);
    H5Oclose(o);
  }
  H5Fclose(f);
  return ok;
}

// Adds a dense scalar float layer to partition group partPath, laid out as the Field3D writer
// lays one out: extents and data window as min x, y, z, max x, y, z; values x fastest over the
// data window.
inline bool addDenseLayer(const std::string& file, const char* partPath, const char* layer,
                          const std::vector<int>& extents, const std::vector<int>& window,
                          const std::vector<float>& values, const char* className = "DenseField") {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (f < 0) return false;
  hid_t p = H5Gopen2(f, partPath, H5P_DEFAULT);
  hid_t g = p >= 0 ? H5Gcreate2(p, layer, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT) : -1;
  bool ok = g >= 0 && setString(g, "class_type", "field3d_layer") && setString(g, "class_name", className);
  if (p >= 0) H5Gclose(p);
  if (g >= 0) H5Gclose(g);
  H5Fclose(f);
  if (!ok) return false;
  const std::string path = std::string(partPath) + "/" + layer;
  ok = setInts(file, path.c_str(), "version", {1}) && setInts(file, path.c_str(), "extents", extents) &&
       setInts(file, path.c_str(), "data_window", window) && setInts(file, path.c_str(), "components", {1}) &&
       setInts(file, path.c_str(), "bits_per_component", {32}) &&
       replaceDataset(file, path.c_str(), "data", {hsize_t(values.size())});
  if (!ok) return false;
  f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  hid_t d = f >= 0 ? H5Dopen2(f, (path + "/data").c_str(), H5P_DEFAULT) : -1;
  ok = d >= 0 && H5Dwrite(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
  if (d >= 0) H5Dclose(d);
  if (f >= 0) H5Fclose(f);
  return ok;
}

}  // namespace f3dedit
