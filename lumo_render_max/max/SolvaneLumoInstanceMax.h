// SolvaneLumoInstanceMax: the render instance of a SolvaneFX shader: the renderer's instance
// with the shader's shade data, the shader's 64 ray-record slots rebuilt per render and cleared
// per frame, and the registration of the shader's generator with the geometry manager.
// Thread contract: life-cycle calls on the renderer's scene thread while nothing renders; the
// shade-data answers from all render threads at once.
#pragma once
#include <lumo/LumoRenderObject.h>
#include <lumo/ShadeData.h>
#include <max/maxheap.h>

class VolumeShaderLumo;

class SolvaneLumoInstanceMax : public LumoUtils::LumoRenderInstance,
                               public LumoUtils::ShadeData,
                               public MaxHeapOperators {
 public:
  // Render threads above this count get no ray-record lists.
  enum { kMaxRenderThreads = 4096 };

  explicit SolvaneLumoInstanceMax(VolumeShaderLumo* forShader);
  ~SolvaneLumoInstanceMax() override;
  SolvaneLumoInstanceMax(const SolvaneLumoInstanceMax&) = delete;
  SolvaneLumoInstanceMax& operator=(const SolvaneLumoInstanceMax&) = delete;

  // 3ds Max render instance.
  Interval MeshValidity() override { return FOREVER; }
  Point3 GetFaceNormal(int) override { return Point3(0, 0, 1); }
  Point3 GetFaceVertNormal(int, int) override { return Point3(0, 0, 1); }
  void GetFaceVertNormals(int, Point3[3]) override {}
  Point3 GetCamVert(int) override { return Point3(0, 0, 0); }
  void GetObjVerts(int, Point3[3]) override {}
  void GetCamVerts(int, Point3[3]) override {}
  int ReservedQuery() override { return 0; }

  // The renderer's instance calls.
  void renderBegin(TimeValue t, LumoUtils::LumoCore* core) override;
  void frameBegin(TimeValue t, LumoUtils::LumoCore* core) override;
  void registerPrimitive(LumoUtils::LumoCore* core) override;
  void frameEnd(LumoUtils::LumoCore* core) override;
  void renderEnd(LumoUtils::LumoCore* core) override;

  // Shade data: 0xFFFF0002 answers the default part.
  PluginInterface* newInterface(uint32_t id) override;
  void getUVWCoords(float out[4], const LumoUtils::LumoContext& context) override = 0;
  int getShadeDataBlock32(void* out32) override;
  int getShadeDataBlock48(void* out48) override;
  void getShadeDataTag(void* out16) override;
  int reservedShadeData9() override { return 0; }
  int reservedShadeData10() override { return 0; }
  int reservedShadeData11() override { return 0; }
  // The frame of slot 7 with the context's normal last (negated on a back face).
  int getShadeDataFrameAt(void* out48, const LumoUtils::LumoContext& context) override;
  int reservedShadeData14() override { return 0; }

  // Default shade data: the render instance's node id, and 1.
  int getObjectIndex() override { return nodeID; }
  int isDefaultData() override { return 1; }

  // The render threads of the core's settings; 0 (logged) without settings or outside
  // 1..kMaxRenderThreads.
  static int renderThreadCount(LumoUtils::LumoCore* core);
  // What the shader's generator and hits carry as instance data: the shade-data part.
  void* shadeDataTarget() { return static_cast<LumoUtils::LumoShadeData*>(this); }

  VolumeShaderLumo* shader;  // not owned

 private:
  void rebuildRayData(LumoUtils::LumoCore* core);
};
