#pragma once

#include <type_traits>

namespace rfenzo
{
/** The Base part of an object whose class derives from Base privately: the framework keeps some of
    its timers to itself that way, and the plug-in must stop them.

    Only a C-style cast reaches an inaccessible base. Unchecked, it would turn into a reinterpret
    cast the day Base stopped being a base of Derived and call into memory of another type; the
    assertion makes that a compile error instead (and an ambiguous base already is one).
*/
template <typename Base, typename Derived>
Base& privateBase (Derived& object) noexcept
{
    static_assert (std::is_base_of_v<Base, Derived>, "Base must stay a base class of Derived");
    return (Base&) object;
}
} // namespace rfenzo
