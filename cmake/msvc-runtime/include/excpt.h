// Stands in for MSVC's <excpt.h>: the structured-exception-handling
// vocabulary of the compiler (__try/__except): the dispositions a handler
// returns, the values of an exception filter, and the intrinsics a filter
// and a handler use, as Microsoft's documentation of __try/__except gives
// them. The Windows headers include it.
#pragma once
#ifndef _INC_EXCPT
#define _INC_EXCPT
#define __WINE_EXCPT_H
#include <vcruntime.h>

_CRT_BEGIN_C_HEADER

typedef enum _EXCEPTION_DISPOSITION {
    ExceptionContinueExecution,
    ExceptionContinueSearch,
    ExceptionNestedException,
    ExceptionCollidedUnwind
} EXCEPTION_DISPOSITION;

struct _EXCEPTION_RECORD;
struct _CONTEXT;
EXCEPTION_DISPOSITION __cdecl _except_handler(struct _EXCEPTION_RECORD* _ExceptionRecord, void* _EstablisherFrame,
                                              struct _CONTEXT* _ContextRecord, void* _DispatcherContext);

unsigned long __cdecl _exception_code(void);
void* __cdecl _exception_info(void);
int __cdecl _abnormal_termination(void);

#define GetExceptionCode _exception_code
#define exception_code _exception_code
#define GetExceptionInformation (struct _EXCEPTION_POINTERS*)_exception_info
#define exception_info (struct _EXCEPTION_POINTERS*)_exception_info
#define AbnormalTermination _abnormal_termination
#define abnormal_termination _abnormal_termination

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

_CRT_END_C_HEADER
#endif  // _INC_EXCPT
