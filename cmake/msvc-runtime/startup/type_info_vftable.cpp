// type_info's destructor and virtual table (??_7type_info@@6B@), which
// every type descriptor the compiler emits for RTTI starts with. MSVC
// carries both in each module's static runtime part (vcruntime140.dll
// exports its own table only as data, which a descriptor, a constant,
// cannot point at). The compiler emits the table here from type_info's
// declaration in the Microsoft ABI, so its layout is the compiler's own.
// This file must not see <typeinfo>.
#include <vcruntime.h>

// Only the virtual functions matter here: the data members are
// <vcruntime_typeinfo.h>'s.
class type_info {
public:
    type_info() noexcept;
    virtual ~type_info() noexcept;
};

// Never called: defining a constructor makes the compiler emit the table.
type_info::type_info() noexcept {}

type_info::~type_info() noexcept {}
