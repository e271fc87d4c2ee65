#!/bin/sh
# Every writable global of a program image lies in the image's own section
# (FROST_IMAGE_DATA in dos/api.h), so that EXEC can start each run from its
# first values. Usage: image_data_check.sh OBJDUMP OBJECTS... (each argument
# one object or a CMake list of them).
objdump=$1
shift
status=0
checked=0
objects=$(printf '%s;' "$@")
IFS=';'
for object in $objects; do
    # The registration (platform code) keeps a flag of its own.
    case "$object" in
    '' | *_registration.cpp.o) continue ;;
    esac
    checked=$((checked + 1))
    # Objects in writable sections other than the image's own; relocated
    # read-only data and the sanitizers' own bookkeeping (with Clang's
    # undefined-behaviour checks, the compiler's __unnamed_N records of
    # source places) are no globals of the program.
    stray=$("$objdump" -t "$object" | grep -E ' O (\.data|\.bss)' | grep -v -E ' O \.data\.rel\.ro' |
        grep -v -E '__(odr_)?asan|__sancov|__ubsan| __unnamed_[0-9]+$')
    if [ -n "$stray" ]; then
        echo "$object: writable globals outside the image's own section (mark them FROST_IMAGE_DATA):"
        echo "$stray"
        status=1
    fi
done
[ "$checked" -gt 0 ] || { echo "no objects given"; exit 1; }
exit $status
