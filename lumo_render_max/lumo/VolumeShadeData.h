// VolumeShaderLumo::VolumeShadeData: the shade data an illuminator carries, with its default
// shade-data part and a light-list part (parent shade data, light count, light list); interface
// requests it cannot answer go to the parent shade data.
// Thread contract: belongs to its illuminator and that illuminator's thread.
#pragma once
#include <cstdint>

#include <lumo/ShadeData.h>

#include "VolumeShaderLumo.h"

class VolumeShaderLumo::VolumeShadeData : public LumoUtils::ShadeData,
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

  // The light-list and default parts by id; any other id from the interface list, else from
  // the parent shade data (null without one).
  PluginInterface* newInterface(uint32_t id) override {
    if (id == LumoUtils::kIdLightList) return static_cast<LumoUtils::LightListInterface*>(this);
    if (id == LumoUtils::kIdDefaultShadeData)
      return static_cast<LumoUtils::DefaultLumoShadeData*>(this);
    PluginInterface* answer = LumoUtils::LumoShadeData::newInterface(id);
    if (!answer && parentShadeData) answer = parentShadeData->newInterface(id);
    return answer;
  }
  // Default part: the object index slot answers the light count.
  int getObjectIndex() override { return lightListCount; }
  // Light-list part.
  void* getLightList() override { return lightList; }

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
