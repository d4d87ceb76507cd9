// The device library z8055-server serves.
#include "server/DeviceLibrary.h"

#include "platform/Module.h"

namespace {

// Finds `name` in `module` as a function of the type `Function`.
template <typename Function>
bool Bind(platform::Module module, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(platform::ModuleFunction(module, name));
  if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
  return function != nullptr;
}

}  // namespace

std::string LoadDeviceLibrary(const char* file, DeviceLibrary& library) {
  char why[512];
  const platform::Module module = platform::LoadModule(file, why, sizeof why);
  if (module == nullptr) return std::string("cannot load the device library ") + file + ": " + why;
  std::string missing;
  Bind(module, "OpenDevice", library.OpenDevice, missing);
  Bind(module, "CloseDevice", library.CloseDevice, missing);
  Bind(module, "ReadAnalogChannel", library.ReadAnalogChannel, missing);
  Bind(module, "ReadCounter", library.ReadCounter, missing);
  Bind(module, "OutputAnalogChannel", library.OutputAnalogChannel, missing);
  Bind(module, "ReadDigitalChannel", library.ReadDigitalChannel, missing);
  Bind(module, "SetDigitalChannel", library.SetDigitalChannel, missing);
  Bind(module, "ClearDigitalChannel", library.ClearDigitalChannel, missing);
  Bind(module, "ResetCounter", library.ResetCounter, missing);
  if (!missing.empty()) {
    return std::string("the device library ") + file + " lacks " + missing;
  }
  return {};
}
