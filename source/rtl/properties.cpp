/*
 * Holds published-property lists and a process-wide registry of component classes. Inherit merges
 * property lists, and FindProperty looks names up regardless of case. Classes are found by name
 * regardless of case, or by exact C++ type. The registry hands out shared entries under a mutex,
 * and its constructor registers TComponent.
 */
#include <quorvel/rtl/properties.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <quorvel/rtl/sysutils.h>

namespace Rtl {

bool TPropertyInfo::IsDefault(const TComponent& Instance) const
{
    // A property with no Default is never at its default.
    return Default && Get(Instance) == *Default;
}

TPropertyList Inherit(TPropertyList Base, TPropertyList Own)
{
    for (TPropertyInfo& P : Own) {
        // An Own property whose name matches a Base entry in any case replaces that entry in
        // place, keeping its position; new names are appended.
        auto It = std::find_if(Base.begin(), Base.end(), [&](const TPropertyInfo& B) { return SameText(B.Name, P.Name); });
        if (It != Base.end())
            *It = std::move(P);
        else
            Base.push_back(std::move(P));
    }
    return Base;
}

const TPropertyInfo* FindProperty(const TPropertyList& List, const std::string& Name)
{
    // The first match wins.
    for (const TPropertyInfo& P : List)
        if (SameText(P.Name, Name)) return &P;
    return nullptr;
}

TPropertyList TComponent::PublishedProperties()
{
    return {IntegerProperty("Tag", &TComponent::GetTag, &TComponent::SetTag, 0)};
}

namespace {

// Registered classes by upper-cased name. Entries are shared so that a reader keeps using a
// class that another thread unregisters meanwhile.
class TClassRegistry {
public:
    static TClassRegistry& Instance()
    {
        // A function-local static, built once on first use; the language makes that construction
        // thread-safe.
        static TClassRegistry Registry;
        return Registry;
    }

    void Add(TComponentClass Class)
    {
        auto Entry = std::make_shared<const TComponentClass>(std::move(Class));
        std::lock_guard Lock(FLock);
        // Registering a name again replaces the earlier entry; names that differ only in case are
        // the same key.
        FClasses[UpperCase(Entry->ClassName)] = std::move(Entry);
    }

    void Remove(const std::string& Name)
    {
        std::lock_guard Lock(FLock);
        FClasses.erase(UpperCase(Name));
    }

    std::shared_ptr<const TComponentClass> Find(const std::string& Name) const
    {
        std::lock_guard Lock(FLock);
        auto It = FClasses.find(UpperCase(Name));
        return It == FClasses.end() ? nullptr : It->second;
    }

    std::shared_ptr<const TComponentClass> Find(const std::type_info& Type) const
    {
        std::lock_guard Lock(FLock);
        // A linear scan in upper-cased name order. When several classes share a type, the first by
        // name is returned.
        for (const auto& [Name, Class] : FClasses)
            if (Class->Type == std::type_index(Type)) return Class;
        return nullptr;
    }

private:
    TClassRegistry()
    {
        // TComponent is registered when the registry is built, so the type fallbacks can find it.
        Add(TComponentClass{"TComponent", typeid(TComponent),
                            [](TComponent* AOwner) { return new TComponent(AOwner); },
                            TComponent::PublishedProperties()});
    }

    mutable std::mutex FLock;  // guards FClasses
    std::map<std::string, std::shared_ptr<const TComponentClass>> FClasses;
};

}  // namespace

void RegisterClass(TComponentClass Class)
{
    TClassRegistry::Instance().Add(std::move(Class));
}

void UnRegisterClass(const std::string& ClassName)
{
    TClassRegistry::Instance().Remove(ClassName);
}

std::shared_ptr<const TComponentClass> GetClass(const std::string& ClassName)
{
    return TClassRegistry::Instance().Find(ClassName);
}

std::shared_ptr<const TComponentClass> GetClass(const std::type_info& Type)
{
    return TClassRegistry::Instance().Find(Type);
}

std::shared_ptr<const TComponentClass> FindClass(const std::string& ClassName)
{
    auto Class = GetClass(ClassName);
    if (!Class) throw EClassNotFound("Class " + ClassName + " not found");
    return Class;
}

}  // namespace Rtl
