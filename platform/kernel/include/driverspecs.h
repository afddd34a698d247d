// Driver annotations: the interrupt request level a function may run at, raises to or needs. On
// Windows the code analyser and Static Driver Verifier check them; here they document the rule,
// and the stand-in's verifier checks the levels at run time where the framework is called.
#pragma once

#include "sal.h"

#ifndef _IRQL_requires_
#define _IRQL_requires_(irql)
#endif
#ifndef _IRQL_requires_max_
#define _IRQL_requires_max_(irql)
#endif
#ifndef _IRQL_requires_min_
#define _IRQL_requires_min_(irql)
#endif
#ifndef _IRQL_raises_
#define _IRQL_raises_(irql)
#endif
#ifndef _IRQL_saves_
#define _IRQL_saves_
#endif
#ifndef _IRQL_restores_
#define _IRQL_restores_
#endif
#ifndef _IRQL_always_function_max_
#define _IRQL_always_function_max_(irql)
#endif
#ifndef _Function_class_
#define _Function_class_(name)
#endif
