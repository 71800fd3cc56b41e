// ivzpro.cpp - IvzPro: the attributes of a process definition.
#include "ivzpro.h"

// The object type has to be in the descriptor before the first open; the copy constructor sets
// none itself and gets it through the copy of IvzObj.
IvzPro::IvzPro() { descriptor().objectType = vz::kObjectTypeProcess; }

IvzPro::IvzPro(const char* name) {
  descriptor().objectType = vz::kObjectTypeProcess;
  setName(name);
}

// IvzErr is constructed without the source, so this initialiser hands over none of the source's
// codes.
IvzPro::IvzPro(const IvzPro& other) : IvzErr(), IvzObj(other) {}

IvzPro& IvzPro::operator=(const IvzPro& other) {
  IvzObj::operator=(other);
  return *this;
}

IvzPro::~IvzPro() = default;

bool IvzPro::description(IvzStr& text) {
  return textAttribute(vz::kSelProcessDescription, 64, text);
}

bool IvzPro::applicationId(IvzStr& text) {
  return textAttribute(vz::kSelApplicationId, 256, text);
}
// Has no way to return a failure: an unknown process gives empty text here and -2 from
// applicationType(), with the reason left in the object's codes.
IvzStr IvzPro::applicationId() { return textAttribute(vz::kSelApplicationId, 256); }

bool IvzPro::applicationType(long& value) {
  return integerAttribute(vz::kSelApplicationType, value);
}
long IvzPro::applicationType() { return integerAttribute(vz::kSelApplicationType); }

bool IvzPro::environmentData(IvzStr& text) {
  return textAttribute(vz::kSelEnvironmentData, 128, text);
}
IvzStr IvzPro::environmentData() { return textAttribute(vz::kSelEnvironmentData, 128); }

bool IvzPro::userData(IvzStr& text) { return textAttribute(vz::kSelUserData, 128, text); }
IvzStr IvzPro::userData() { return textAttribute(vz::kSelUserData, 128); }
