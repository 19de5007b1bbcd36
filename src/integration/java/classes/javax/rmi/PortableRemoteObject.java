package javax.rmi;

/**
 * Stand-in for the RMI-IIOP class that current JDKs no longer ship; it lies
 * last on the class path, so a real one wins. narrow is a checked cast.
 */
public class PortableRemoteObject {
    protected PortableRemoteObject() {}

    public static Object narrow(Object narrowFrom, Class<?> narrowTo) throws ClassCastException {
        if (narrowFrom == null) return null;
        if (narrowTo == null) throw new NullPointerException("narrowTo");
        if (!narrowTo.isInstance(narrowFrom))
            throw new ClassCastException(narrowFrom.getClass().getName() + " cannot be narrowed to " + narrowTo.getName());
        return narrowFrom;
    }
}
