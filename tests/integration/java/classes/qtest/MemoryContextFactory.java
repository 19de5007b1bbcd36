package qtest;

import java.util.Hashtable;
import javax.naming.Context;
import javax.naming.InitialContext;
import javax.naming.NameNotFoundException;
import javax.naming.NamingException;
import javax.naming.spi.InitialContextFactory;

/**
 * An in-process naming provider: "GreeterHome" and "NoCreateHome" are bound;
 * the environment of the last context made is recorded.
 */
public class MemoryContextFactory implements InitialContextFactory {
    public static Hashtable<?, ?> lastEnvironment;

    public static String lastEnvironmentText() {
        if (lastEnvironment == null) return "none";
        java.util.TreeMap<String, String> sorted = new java.util.TreeMap<>();
        for (java.util.Map.Entry<?, ?> e : lastEnvironment.entrySet()) sorted.put(e.getKey().toString(), e.getValue().toString());
        return sorted.toString();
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
