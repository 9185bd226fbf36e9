// tarvinel: the native methods of the Java class tarvinel. Each forwards its call to the reader
// driver library and returns the driver's result unchanged. Every call loads the driver by name
// (the platform keeps the one loaded copy), looking beside the bridge first, resolves its entry
// and calls it on the caller's thread. The only state is the length each port's reads were
// started with, so that a collect hands the driver a buffer large enough for it.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "Diagnostics.h"
#include "DynamicLibrary.h"
#include "JniName.h"
#include "NusquelEntries.h"

#ifndef TARVINEL_JNI_PREFIX
#error "TARVINEL_JNI_PREFIX names the Java class (set by CMake from TARVINEL_JAVA_PACKAGE)"
#endif

namespace tarvinel {
namespace {

// Leaves a Java exception pending; the native returns at once afterwards.
void throwJava(JNIEnv* env, const char* className, const char* message) {
    jclass type = env->FindClass(className);
    if (type == nullptr) return;  // FindClass has left its own exception pending
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
}

// An address inside this library: the driver is looked for in the library's own folder first, so
// that one folder on java.library.path holds both.
const char kWhereTheBridgeLies = 0;

// The driver's entry `entryName`, or null with an UnsatisfiedLinkError pending that names the
// library or the entry and gives the system's reason.
template <typename Entry>
Entry driverEntry(JNIEnv* env, const char* entryName) {
    char fileName[64];
    kervale::platform::libraryFileName(kDriverBaseName, fileName, sizeof fileName);
    char reason[384];
    char message[512];
    void* library = kervale::platform::loadLibraryBeside(&kWhereTheBridgeLies, fileName);
    if (library == nullptr) {
        kervale::platform::lastLoadFailure(reason, sizeof reason);
        std::snprintf(message, sizeof message, "reader driver %s cannot be loaded: %s", fileName,
                      reason);
        kervale::platform::diagnostic("tarvinel: %s", message);
        throwJava(env, "java/lang/UnsatisfiedLinkError", message);
        return nullptr;
    }
    void* entry = kervale::platform::resolveEntry(library, entryName);
    if (entry == nullptr) {
        kervale::platform::lastLoadFailure(reason, sizeof reason);
        std::snprintf(message, sizeof message, "reader driver %s has no entry %s: %s", fileName,
                      entryName, reason);
        kervale::platform::diagnostic("tarvinel: %s", message);
        throwJava(env, "java/lang/UnsatisfiedLinkError", message);
        return nullptr;
    }
    return reinterpret_cast<Entry>(entry);
}

// The lengths asynchronous reads were started with, per port. The driver writes a started read
// into the buffer of its collect, which must therefore hold the length given at the start, not
// just the array's. The bridge cannot tell when a driver considers a read over, so a port keeps
// the largest length any start on it asked for (recorded before the driver is called, so that a
// collect racing with the start is covered too). A handful of ports is the rule; ports beyond the
// table share one length, the largest of theirs.
class StartedLengths {
  public:
    void raise(std::int32_t port, std::int32_t length) {
        if (length <= 0) return;
        const std::lock_guard lock(mutex_);
        std::int32_t* slot = find(port);
        if (slot == nullptr && used_ < kPorts) {
            ports_[used_] = {port, 0};
            slot = &ports_[used_++].length;
        }
        if (slot == nullptr) slot = &others_;
        if (*slot < length) *slot = length;
    }

    std::int32_t of(std::int32_t port) {
        const std::lock_guard lock(mutex_);
        const std::int32_t* slot = find(port);
        return slot != nullptr ? *slot : others_;
    }

  private:
    static constexpr std::size_t kPorts = 32;
    struct Port {
        std::int32_t port;
        std::int32_t length;
    };

    std::int32_t* find(std::int32_t port) {
        for (std::size_t i = 0; i < used_; ++i)
            if (ports_[i].port == port) return &ports_[i].length;
        return nullptr;
    }

    std::mutex mutex_;
    Port ports_[kPorts] = {};
    std::size_t used_ = 0;
    std::int32_t others_ = 0;
};

StartedLengths startedLengths;

struct FreeBuffer {
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};

// A reading call: `read(entry, buffer)` fills a cleared buffer of at least the array's length and
// `asked` bytes (the length the driver may write; values below 1 ask for nothing), of which the
// array's length overwrites the whole array, whatever the driver's result. Bytes the driver
// leaves alone come back as zeros rather than stale process memory; bytes beyond the array are
// dropped. The buffer is released when the call ends: a driver must not keep its address.
template <typename Entry, typename Read>
jint readIntoArray(JNIEnv* env, jbyteArray array, std::int32_t asked, const char* entryName,
                   Read read) {
    if (array == nullptr) {
        throwJava(env, "java/lang/NullPointerException", "the array for the bytes read is null");
        return 0;
    }
    const Entry entry = driverEntry<Entry>(env, entryName);
    if (entry == nullptr) return 0;
    const jsize length = env->GetArrayLength(array);
    std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    if (asked > 0 && static_cast<std::size_t>(asked) > size) size = static_cast<std::size_t>(asked);
    // One byte at least, so that the driver is handed a valid address even for an empty array.
    // calloc: a large buffer of which the driver writes little costs only what it touches.
    const std::unique_ptr<unsigned char, FreeBuffer> buffer(
        static_cast<unsigned char*>(std::calloc(size > 0 ? size : 1, 1)));
    if (!buffer) {
        kervale::platform::diagnostic("tarvinel: no memory for a read buffer of %lu bytes",
                                      static_cast<unsigned long>(size));
        throwJava(env, "java/lang/OutOfMemoryError", "no memory for the read buffer");
        return 0;
    }
    const std::int32_t result = read(entry, buffer.get());
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(buffer.get()));
    return result;
}

}  // namespace
}  // namespace tarvinel

// Integer arguments that the driver receives by address point at local copies: whatever the
// driver writes there stays here. The int `b` of a start or a synchronous read sizes the buffer
// as a length in bytes; the driver receives it unchanged, whatever it means to the driver.
extern "C" {

JNIEXPORT jint JNICALL JNI_NAME(TARVINEL_JNI_PREFIX, winStartLeAssincronoDQ4HN)(
    JNIEnv* env, jobject, jint a, jint b) {
    const auto start = tarvinel::driverEntry<tarvinel::StartRead>(env, tarvinel::kStartReadEntry);
    if (start == nullptr) return 0;
    tarvinel::startedLengths.raise(a, b);
    std::int32_t bCopy = b;
    return start(a, &bCopy);
}

JNIEXPORT jint JNICALL JNI_NAME(TARVINEL_JNI_PREFIX, winCancelaLeituraDQ4HN)(JNIEnv* env, jobject) {
    const auto cancel =
        tarvinel::driverEntry<tarvinel::CancelRead>(env, tarvinel::kCancelReadEntry);
    if (cancel == nullptr) return 0;
    return cancel();
}

JNIEXPORT jint JNICALL JNI_NAME(TARVINEL_JNI_PREFIX, winLeAssincronoDQ4HN)(
    JNIEnv* env, jobject, jint a, jbyteArray array) {
    return tarvinel::readIntoArray<tarvinel::CollectRead>(
        env, array, tarvinel::startedLengths.of(a), tarvinel::kCollectReadEntry,
        [a](tarvinel::CollectRead collect, unsigned char* buffer) {
            std::int32_t aCopy = a;
            return collect(&aCopy, buffer);
        });
}

JNIEXPORT jint JNICALL JNI_NAME(TARVINEL_JNI_PREFIX, winLeSincronoDQ4HN)(
    JNIEnv* env, jobject, jint a, jint b, jbyteArray array) {
    return tarvinel::readIntoArray<tarvinel::SyncRead>(
        env, array, b, tarvinel::kSyncReadEntry,
        [a, b](tarvinel::SyncRead read, unsigned char* buffer) {
            std::int32_t bCopy = b;
            return read(a, &bCopy, buffer);
        });
}

}  // extern "C"
