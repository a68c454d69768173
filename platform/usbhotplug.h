#pragma once
// Notifications of USB devices arriving and leaving, delivered on the thread that owns the
// layer (the GUI thread). libusb's hot-plug callbacks run on an event thread of ours, which
// only posts; where the platform has no hot-plug support the layer does nothing and the
// device poll still finds devices on its own.
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct libusb_context;

class UsbHotplug {
public:
    enum class StartResult {
        Started,     // callbacks registered, event thread running
        Unsupported, // this libusb cannot report hot-plug: nothing runs, nothing fails
        Failed,      // the registration was refused
    };

    // onChange runs on the constructing thread, once per notification, in arrival order.
    UsbHotplug(libusb_context* context, std::function<void()> onChange);
    ~UsbHotplug();
    UsbHotplug(const UsbHotplug&) = delete;
    UsbHotplug& operator=(const UsbHotplug&) = delete;

    StartResult start();
    // Deregisters and joins the event thread; pending deliveries are dropped. Idempotent.
    void stop();
    bool running() const { return eventThread_ != nullptr; }

    // Any thread: one notification, as the platform would give it.
    void notify();

private:
    static int onLibusbEvent(libusb_context* context, void* device, int event, void* self);

    libusb_context* context_;
    std::function<void()> onChange_;
    // Lives on the constructing thread: the target of the posted deliveries.
    std::unique_ptr<QObject> receiver_;
    int handle_ = 0;
    bool registered_ = false;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<std::thread> eventThread_;
};

// Delivers one notification to the layer that runs in this process, as the platform would;
// harmless when none runs. Sources of device notifications other than libusb (the device
// simulator of the test build) are connected here, so they take the same path.
void notifyUsbHotplug();
