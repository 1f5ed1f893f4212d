// VolumeShaderLumo::VolumeShadeData: the shade data an illuminator carries, with its default
// shade-data part and a light-list part (parent shade data, light count, light list).
// Thread contract: belongs to its illuminator and that illuminator's thread.
#pragma once
#include <cstdint>

#include <lumo/ShadeData.h>

#include "VolumeShaderLumo.h"

class VolumeShaderLumo::VolumeShadeData : public LumoUtils::ShadeDataBase,
                                          public LumoUtils::LightListInterface {
 public:
  VolumeShadeData()
      : LumoUtils::LightListInterface(static_cast<LumoUtils::LumoShadeData*>(this)),
        parentShadeData(nullptr),
        lightListCount(-1),
        lightList(nullptr) {}
  // A copy takes the three fields; its interface list starts empty.
  VolumeShadeData(const VolumeShadeData& other) : VolumeShadeData() { copyFields(other); }
  VolumeShadeData& operator=(const VolumeShadeData& other) {
    copyFields(other);
    return *this;
  }

  LumoUtils::LumoShadeData* parentShadeData;
  int32_t lightListCount;
  void* lightList;

 private:
  void copyFields(const VolumeShadeData& other) {
    parentShadeData = other.parentShadeData;
    lightListCount = other.lightListCount;
    lightList = other.lightList;
  }
};
