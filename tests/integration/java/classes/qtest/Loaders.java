package qtest;

import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/**
 * Classes of loaders of their own: each call defines qtest.Twin anew in a
 * fresh loader (the rest of qtest comes from the application's loader), and
 * tells whether every class so defined was unloaded.
 */
public final class Loaders {
    private static final List<WeakReference<Class<?>>> defined = new ArrayList<>();

    private static final class Own extends ClassLoader {
        Own(ClassLoader parent) { super(parent); }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            if (!name.equals("qtest.Twin")) return super.loadClass(name, resolve);
            synchronized (getClassLoadingLock(name)) {
                Class<?> c = findLoadedClass(name);
                if (c == null) {
                    try (InputStream in = getParent().getResourceAsStream("qtest/Twin.class")) {
                        byte[] bytes = in.readAllBytes();
                        c = defineClass(name, bytes, 0, bytes.length);
                    } catch (IOException e) {
                        throw new ClassNotFoundException(name, e);
                    }
                }
                if (resolve) resolveClass(c);
                return c;
            }
        }
    }

    public static synchronized Object freshTwin() throws Exception {
        Class<?> c = new Own(Loaders.class.getClassLoader()).loadClass("qtest.Twin");
        defined.add(new WeakReference<>(c));
        return c.getConstructor().newInstance();
    }

    /** True once every class freshTwin defined is gone (after collections). */
    public static synchronized boolean allUnloaded() throws InterruptedException {
        for (int i = 0; i < 100; ++i) {
            boolean any = false;
            for (WeakReference<Class<?>> w : defined) any |= w.get() != null;
            if (!any) return true;
            System.gc();
            Thread.sleep(20);
        }
        return false;
    }
}
