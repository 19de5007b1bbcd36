package qtest;

import java.lang.ref.WeakReference;

/** Tells whether an object handed over by the engine is still reachable. */
public final class Watch {
    private static WeakReference<Object> watched;

    public static String track(Object o) {
        watched = new WeakReference<>(o);
        return "tracked";
    }

    /** "released" once nothing holds the watched object, "alive" while something does. */
    public static String state() throws InterruptedException {
        for (int i = 0; i < 50; ++i) {
            if (watched == null || watched.get() == null) return "released";
            System.gc();
            Thread.sleep(20);
        }
        return "alive";
    }
}
