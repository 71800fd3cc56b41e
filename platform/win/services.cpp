// services.cpp - the service-control layer over the registry: a service is
// the key "SYSTEM\CurrentControlSet\Services\<name>" with a "Type" value, as
// the platform keeps it.
#include <cstring>
#include <string>

#include "vzregistry.h"
#include "vzwinsys.h"

// Opens, creates and deletes services as keys below kServicesKey in the local-machine registry.
// Control starts at openSCManager, whose manager handle openService and createService demand; the
// service handle they return is what deleteService takes. Both kinds are the same heap object,
// told apart by the manager flag and freed by closeServiceHandle. A service handle keeps the name
// and no open registry key, so deleteService finds the key afresh.
struct vzwin::ServiceHandle {
  bool manager = false;
  std::string name;  // the service's key name; empty for the manager
};

namespace vzwin {

namespace {

std::string serviceKey(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

// The name becomes one component of a key path, so a backslash would make it reach a key below
// another one. Accepted lengths are 1 to 255 bytes.
bool validServiceName(const char* name) {
  return name && *name && std::strlen(name) < 256 && !std::strchr(name, '\\') &&
         !std::strchr(name, '/');
}

// A key without "Type" does not count as a service. The null data pointer asks for the size alone,
// and a key that cannot be opened counts as absent.
bool serviceExists(const std::string& name) {
  vzreg::HKEY key = nullptr;
  if (vzreg::regOpenKey(vzreg::localMachine(), serviceKey(name).c_str(), vzreg::kKeyRead, &key) !=
      vzreg::kRegOk)
    return false;
  std::uint32_t type = 0, size = 0;
  bool has = vzreg::regQueryValue(key, "Type", &type, nullptr, &size) == vzreg::kRegOk;
  vzreg::regCloseKey(key);
  return has;
}

SC_HANDLE fail(Result* result, Result r) {
  if (result) *result = r;
  return nullptr;
}

}  // namespace

SC_HANDLE openSCManager(std::uint32_t, Result* result) {
  if (!isAdministrator()) return fail(result, kAccessDenied);
  if (result) *result = kOk;
  return new ServiceHandle{true, ""};
}

SC_HANDLE openService(SC_HANDLE manager, const char* name, std::uint32_t, Result* result) {
  if (!manager || !manager->manager) return fail(result, kInvalidHandle);
  if (!validServiceName(name)) return fail(result, kInvalidParameter);
  if (!serviceExists(name)) return fail(result, kServiceDoesNotExist);
  if (result) *result = kOk;
  return new ServiceHandle{false, name};
}

SC_HANDLE createService(SC_HANDLE manager, const char* name, const char* displayName,
                        const char* imagePath, Result* result) {
  if (!manager || !manager->manager) return fail(result, kInvalidHandle);
  if (!validServiceName(name)) return fail(result, kInvalidParameter);
  // A key that exists without "Type" passes this check, and regCreateKey then opens it and the
  // values are added there.
  if (serviceExists(name)) return fail(result, kServiceExists);
  vzreg::HKEY key = nullptr;
  if (vzreg::regCreateKey(vzreg::localMachine(), serviceKey(name).c_str(), vzreg::kKeyAllAccess,
                          &key) != vzreg::kRegOk)
    return fail(result, kAccessDenied);
  std::uint32_t type = 16, start = 3;
  std::string shown = displayName ? displayName : name;
  std::string image = imagePath ? imagePath : "";
  // A non-zero r skips the remaining writes, so the first failure is the one tested after the key
  // is closed. String sizes include the NUL.
  vzreg::Result r = vzreg::regSetValue(key, "Type", vzreg::kRegDword, &type, 4);
  if (!r) r = vzreg::regSetValue(key, "Start", vzreg::kRegDword, &start, 4);
  if (!r) r = vzreg::regSetValue(key, "ImagePath", vzreg::kRegExpandSz, image.c_str(),
                                  static_cast<std::uint32_t>(image.size() + 1));
  if (!r) r = vzreg::regSetValue(key, "DisplayName", vzreg::kRegSz, shown.c_str(),
                                  static_cast<std::uint32_t>(shown.size() + 1));
  vzreg::regCloseKey(key);
  if (r) return fail(result, kAccessDenied);
  if (result) *result = kOk;
  return new ServiceHandle{false, name};
}

Result deleteService(SC_HANDLE service) {
  if (!service || service->manager) return kInvalidHandle;
  // Removes the key with everything below it; the handle stays allocated until closeServiceHandle.
  vzreg::Result r = vzreg::regDeleteTree(vzreg::localMachine(), serviceKey(service->name).c_str());
  if (r == vzreg::kRegNotFound) return kServiceDoesNotExist;
  return r == vzreg::kRegOk ? kOk : kAccessDenied;
}

Result closeServiceHandle(SC_HANDLE handle) {
  if (!handle) return kInvalidHandle;
  delete handle;
  return kOk;
}

}  // namespace vzwin
