// Frees an object and clears the reference to it in one step, so that no dangling pointer is
// left behind.
#pragma once

#include <memory>

namespace Nubra {

template <class T>
void FreeObj(T*& Obj) noexcept {
    T* Doomed = Obj;
    Obj = nullptr;
    delete Doomed;
}

template <class T>
void FreeObj(std::unique_ptr<T>& Obj) noexcept {
    Obj.reset();
}

}  // namespace Nubra
