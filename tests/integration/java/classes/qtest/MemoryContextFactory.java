package qtest;

import java.util.Hashtable;
import javax.naming.Context;
import javax.naming.InitialContext;
import javax.naming.NameNotFoundException;
import javax.naming.NamingException;
import javax.naming.spi.InitialContextFactory;

/**
 * An in-process naming provider: "GreeterHome" and "NoCreateHome" are bound;
 * the environment of the last context made is recorded, with the capacity
 * of its table.
 */
public class MemoryContextFactory implements InitialContextFactory {
    public static Hashtable<?, ?> lastEnvironment;

    public static String lastEnvironmentText() {
        if (lastEnvironment == null) return "none";
        java.util.TreeMap<String, String> sorted = new java.util.TreeMap<>();
        for (java.util.Map.Entry<?, ?> e : lastEnvironment.entrySet()) sorted.put(e.getKey().toString(), e.getValue().toString());
        return sorted.toString();
    }

    /** The table capacity of the last environment (-1: none). */
    public static int lastCapacity() throws java.io.IOException {
        return lastEnvironment == null ? -1 : capacityOf(lastEnvironment);
    }

    /** The capacity a table made with the given capacity has after that many puts. */
    public static int capacityAfter(int initial, int entries) throws java.io.IOException {
        Hashtable<String, String> t = new Hashtable<>(initial);
        for (int i = 0; i < entries; ++i) t.put("k" + i, "v");
        return capacityOf(t);
    }

    // A Hashtable's serial form holds its fields (loadFactor, threshold),
    // then a block of its capacity and count.
    private static int capacityOf(Hashtable<?, ?> t) throws java.io.IOException {
        java.io.ByteArrayOutputStream bytes = new java.io.ByteArrayOutputStream();
        try (java.io.ObjectOutputStream out = new java.io.ObjectOutputStream(bytes)) {
            out.writeObject(t);
        }
        byte[] b = bytes.toByteArray();
        byte[] mark = "threshold".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        for (int i = 0; i + mark.length < b.length; ++i) {
            if (!java.util.Arrays.equals(b, i, i + mark.length, mark, 0, mark.length)) continue;
            int at = i + mark.length;
            // TC_ENDBLOCKDATA, TC_NULL (no serialisable superclass), the two
            // field values, TC_BLOCKDATA of 8 bytes.
            if (b[at] != 0x78 || b[at + 1] != 0x70 || b[at + 10] != 0x77 || b[at + 11] != 8) break;
            return java.nio.ByteBuffer.wrap(b, at + 12, 4).getInt();
        }
        throw new java.io.IOException("not a Hashtable stream");
    }

    public Context getInitialContext(Hashtable<?, ?> environment) throws NamingException {
        lastEnvironment = environment == null ? null : (Hashtable<?, ?>) environment.clone();
        return (Context) java.lang.reflect.Proxy.newProxyInstance(
            MemoryContextFactory.class.getClassLoader(), new Class<?>[] {Context.class},
            (proxy, method, args) -> {
                if (method.getName().equals("lookup") && args.length == 1) {
                    String name = args[0].toString();
                    if (name.equals("GreeterHome")) return new GreeterHome();
                    if (name.equals("NoCreateHome")) return new NoCreateHome();
                    throw new NameNotFoundException(name);
                }
                if (method.getName().equals("close")) return null;
                if (method.getName().equals("getEnvironment")) return lastEnvironment;
                throw new javax.naming.OperationNotSupportedException(method.getName());
            });
    }
}
