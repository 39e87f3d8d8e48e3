// A shared library loaded at run time. Whoever still calls into it holds a share, so it stays
// loaded for them whatever order the program's objects are destroyed in.
#pragma once
#include <dlfcn.h>

#include <memory>

namespace plat::term {

class LoadedLibrary {
 public:
  // Null when the library cannot be loaded. It stays mapped after the last share goes
  // (RTLD_NODELETE): its thread-exit hooks must find their code.
  static std::shared_ptr<const LoadedLibrary> Open(const char* soname) {
    void* h = dlopen(soname, RTLD_NOW | RTLD_NODELETE);
    if (!h) return nullptr;
    return std::shared_ptr<const LoadedLibrary>(new LoadedLibrary(h));
  }
  ~LoadedLibrary() { dlclose(handle_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Sets fn to the function called name; false when the library has none.
  template <class Fn>
  bool Bind(Fn*& fn, const char* name) const {
    fn = reinterpret_cast<Fn*>(dlsym(handle_, name));
    return fn != nullptr;
  }

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace plat::term
