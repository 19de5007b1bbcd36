package javax.ejb;

/** Test stub of the bean server's metadata interface. */
public interface EJBMetaData {
    Class<?> getRemoteInterfaceClass();
}
