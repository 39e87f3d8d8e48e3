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

// The calls of a library in a struct with `library` and `ok` members: bindAll(library, calls)
// binds them and says whether all were found.
template <class Calls, class BindAll>
std::shared_ptr<const Calls> LoadCalls(const char* soname, BindAll bindAll) {
  auto calls = std::make_shared<Calls>();
  calls->library = LoadedLibrary::Open(soname);
  if (calls->library) calls->ok = bindAll(*calls->library, *calls);
  return calls;
}

}  // namespace plat::term
